// dsrv's answer to the window-info query (GetWindow 46) of a graphic
// window, which the object store keeps: the screen answers it for its
// character windows.
#include "peers/dsrv/dsrv_objects.h"

namespace {

int32_t attribute_number(const dsrv_object& o, int32_t id) {
  auto it = o.attributes.find(id);
  return it == o.attributes.end() ? 0 : it->second.number;
}

}  // namespace

dsrv_answer_kind dsrv_gwindow_info(const dsrv_model& m, const dsrv_frame& f, std::vector<dsrv_attribute>* attributes) {
  const dsrv_value* sub = f.find(DsNtype);
  if (!sub || sub->number != 46) return DSRV_NOT_ANSWERED;
  auto it = m.objects.find(f.object);
  if (it == m.objects.end() || it->second.cls != DsCgwindow) return DSRV_ANSWER_ERROR;
  const dsrv_object& o = it->second;
  dsrv_value v;
  v.type = ds_attribute_type(DsNlongArray);
  v.list = {o.parent};
  for (int32_t id : {DsNx, DsNy, DsNwidth, DsNheight, DsNborderWidth, DsNbackground, DsNeventMask})
    v.list.push_back(attribute_number(o, id));
  attributes->emplace_back(DsNlongArray, v);
  return DSRV_ANSWER_REPLY;
}
