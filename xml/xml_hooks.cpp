// Process stores: made when a process is set up, destroyed at its end, and
// the message-log trees that the run time keeps in them.
#include "xml/xml_hooks.h"

#include "logic/mir/mir/mr_proc.h"
#include <cstring>

#include "xml/xml_edit.h"
#include "xml/xml_sql.h"
#include "xml/xml_store.h"

namespace {

void created(process_record* p, process_record*) {
  if (p && !p->xml) p->xml = xml_store_create(p->pool);
}

void ended(process_record* p) {
  if (!p) return;
  // Parked cursors hold parameter copies and output elements of the process.
  xmlsql_process_ended(p->pid);
  xml_store_destroy(p->xml);
  p->xml = nullptr;
}

// A log entry: an element `name` with one text child holding `value`.
void* new_node(process_record* p, const char* name, const char* value) {
  if (!p || !p->xml) return nullptr;
  XmlNode* n = xml_make_node(p->xml, nullptr, XML_ELEMENT, name, std::strlen(name));
  if (!n) return nullptr;
  if (value && *value && !xml_make_node(p->xml, n, XML_TEXT, value, std::strlen(value))) {
    xml_delete_range(p->xml, n, n);
    return nullptr;
  }
  return n;
}

void append_child(process_record* p, void* root, void* node) {
  if (p && p->xml && root && node) xml_append_child(static_cast<XmlNode*>(root), static_cast<XmlNode*>(node));
}

int32_t copy_tree(process_record* from, void* root, process_record* to) {
  if (!from || !from->xml || !to || !to->xml || !root) return 0;
  auto* r = static_cast<XmlNode*>(root);
  return xml_node_id(xml_copy_chain(r, r, to->xml));
}

void free_tree(process_record* p, void* root) {
  if (p && p->xml && root) xml_delete_range(p->xml, static_cast<XmlNode*>(root), static_cast<XmlNode*>(root));
}

}  // namespace

const mr_xml_hooks xml_proc_hooks = {created, nullptr, ended, new_node, append_child, copy_tree, free_tree, xmlsql_exit};
