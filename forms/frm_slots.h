// The predefined form variables that the forms code names: slot numbers of
// the process's predef_slots (the names are the VM's table,
// predef_slot_names; a test holds the two together).
#pragma once

enum : int {
  FS_E = 0,
  FS_FATTR_STEP = 7,
  FS_ACTUAL_OCC = 8,
  FS_FORM_CURR = 9,
  FS_FORM_NEXT = 10,
  FS_FORM_PREV = 11,
  FS_LAST_INPUT = 12,
  FS_FATTR_HEIGHT = 17,
  FS_FATTR_WIDTH = 20,
  FS_FATTR_COL = 22,
  FS_FATTR_ROW = 23,
  FS_FATTR_FIRSTFLD = 24,
  FS_FATTR_PREVFLD = 25,
  FS_FATTR_CURRFLD = 26,
  FS_FATTR_NEXTFLD = 27,
  FS_FATTR_INIT = 29,
  FS_ATTR_FORMAT_ADDITION = 31,
  FS_ATTR_DEFLT = 36,
  FS_ATTR_INPUT = 41,
  FS_ATTR_ELEMENT = 46,
  FS_ATTR_PREVIOUS = 48,
  FS_ATTR_CHANGED = 61,
  FS_ATTR_RANG = 84,
  FS_NUMBER_FIELDS = 97,
  FS_FATTR_CWIN = 98,
  FS_FATTR_NRTABS = 124,
};
