// The database error numbers (kdm_errno) that the client, the query engine
// and the database built-ins set and test. 4GL programs compare against
// these numbers, so they never change.
#pragma once

#include <cstdint>

enum : int32_t {
  KDM_E_DUPLICATE = 100,       // a row with the key is there already
  KDM_E_BAD_KEY = 103,         // an index the table does not have
  KDM_E_LOCKED = 107,          // the row is locked by another
  KDM_E_END = 110,             // no row beyond the last one read
  KDM_E_NOT_FOUND = 111,       // no such row
  KDM_E_NO_CURRENT = 112,      // the action needs a current row or position
  KDM_E_TABLE_LOCKED = 113,    // the table is locked by another
  KDM_E_ROW_CHANGED = 201,     // the row changed since its delayed lock
  KDM_E_TRANS_UPDATES = 203,   // the transaction runs and has updates
  KDM_E_DOMAIN = 205,          // a column's value is outside its domain
  KDM_E_DLOCK_ID = 206,        // no delayed lock of that id
  KDM_E_NOT_ALLOWED = 208,     // the user's permissions refuse the action
  KDM_E_MIRROR_LOCKED = 210,   // the row is locked in a mirrored database
  KDM_E_TRANS_STARTED = 213,   // the transaction is started but has no updates
  KDM_E_MAPPED_COMPANY = 214,  // not for a company mapped onto another
  KDM_E_QUERY = 301,           // a query failed (a cross dependency, or no number set)
  DBC_E_INTERNAL = 215,        // a state the client cannot handle (logged)
  DBC_E_NOMEM = 501,
  KDM_E_LOGGED_ON = 502,       // a second logon
  KDM_E_NO_TABLE = 506,        // the table does not exist
  KDM_E_NOT_LOGGED_ON = 508,
  KDM_E_BAD_CURSOR = 509,      // no cursor, or no table binding could be made
  DBC_E_NO_DD = 513,           // no dictionary record of the table
  DBC_E_COMPNR = 519,          // a company outside 0..KDM_COMPNR_MAX
  DBC_E_BUFUPD = 520,          // a buffered update failed at the driver
  KDM_E_LOST = 522,            // the driver lost its connection to the database
  KDM_E_REF_LOCKED = 601,      // a referenced table is locked
  KDM_E_REFERRED = 605,        // a referring row is there
  KDM_E_NO_REFERENCE = 606,    // the referenced row is not there
  KDM_E_TRANS_ABORTED = 850,   // the current transaction is aborted
};

