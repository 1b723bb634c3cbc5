// XML built-ins: thin wrappers over the store, reader, writer and editing
// operations on the calling process's store. Node ids travel as longs; every
// id is checked and must belong to the caller's store (xmlduplicatetoprocess
// writes into another process's store, reading only the caller's ids).
#include "xml/xml_builtins.h"

#include <cstring>
#include <string>

#include "builtins/bi_args.h"
#include "builtins/bi_sio.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_assign.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_hooks.h"
#include "xml/xml_dll.h"
#include "xml/xml_edit.h"
#include "xml/xml_find.h"
#include "xml/xml_read.h"
#include "xml/xml_symbol.h"
#include "xml/xml_write.h"

namespace {

// Adapts calls from 4GL programs to operations on the XML store of the calling process. A typical
// built-in checks its argument count, fetches ids as longs and texts through buffers, runs one
// store operation and hands back a long through bi_lresult, with 0 or -1 for failure depending on
// the function. Names, attribute values and patterns go through local buffers of NAME_AREA bytes,
// while element data uses one static area that grows on demand. Uniform queries, moves, copies and
// pattern searches are generated from templates, whose parameters are chosen in the table of
// program names near the end.
constexpr int32_t NAME_AREA = 512;

// Null when there is no current process or it has no store. The built-ins test for this before a
// store operation and answer with their failure value.
xml_store* store() { return proces_header ? proces_header->xml : nullptr; }

// A missing argument reads as 0, so leaving out the parent in xmlnewnode creates a node that
// stands alone.
int32_t lng(int i, int argc) { return i < argc ? get_lval_arg(arg(i)) : 0; }

// A name-sized text argument (trailing blanks dropped, no cut warning).
void name_arg(int i, int argc, char* buf) {
  // The buffer must have NAME_AREA bytes. It ends up as an empty string when the argument is
  // missing or cannot be read, so callers go on with an empty name and leave the refusal to the
  // store operation.
  buf[0] = '\0';
  if (i < argc && acc_sval(arg(i), buf, NAME_AREA, 1 | 2, "_get_sval") < 0) buf[0] = '\0';
}

// A text argument whose size follows the variable: the shared area, grown
// to the declared size plus one.
std::string& shared_area() {
  // Being static, the area keeps its largest size between calls. Its next user overwrites the
  // contents and may move the storage, so a pointer into it must be used up before another
  // data_arg or getter runs.
  static std::string area(NAME_AREA, '\0');
  return area;
}

const char* data_arg(int i, int argc) {
  std::string& a = shared_area();
  if (i >= argc) return "";
  text_arg t = read_text(i);
  if (!t.ok) return "";
  // The declared size counts here, not the length of the present text: a variable declared with
  // 1000 bytes grows the initial 512 to 1001, the extra one for the terminator.
  if (a.size() < size_t(t.declared) + 1) a.assign(size_t(t.declared) + 1, '\0');
  if (acc_sval(arg(i), a.data(), int32_t(a.size()), 1 | 2, "_get_sval") < 0) return "";
  return a.c_str();
}

// The editing operations report success as 0, while programs expect a node: they get the id they
// passed in, or 0 on failure.
int node_or_zero(int rc, int32_t node) { return bi_lresult(rc == 0 ? node : 0); }

// The range of an optional last argument: it defaults to the first node.
int32_t last_arg(int i, int argc, int32_t first) { return i < argc ? lng(i, argc) : first; }

int bi_xmlread(int argc) {
  if (!need_args(argc, 1, "xmlread")) return 0;
  int err = 0;
  auto* st = static_cast<al_stream*>(sio_get_handle(arg(0), 0, SIO_M_STREAM, &err));
  if (!st || !store()) return bi_lresult(0);
  char msg[XML_MESSAGE];
  int32_t id = xml_read(st, msg, store());
  // The message variable is touched just when reading fails; after a success it keeps its old
  // contents, so programs must look at the returned id first.
  if (!id && argc > 1) put_sval(arg(1), msg, -1);
  return bi_lresult(id);
}

int bi_xmlreadfromstring(int argc) {
  if (!need_args(argc, 1, "xmlreadfromstring")) return 0;
  text_arg t = read_text(0);
  if (!store()) return bi_lresult(0);
  // Blanks at the end are taken as padding of the string variable and cut before parsing; a text
  // of nothing but blanks is parsed with length 0.
  int32_t len = t.ok ? t.len : 0;
  while (len > 0 && t.data[len - 1] == ' ') len--;
  char msg[XML_MESSAGE];
  XmlNode* n = xml_parse_string(t.data, size_t(len), msg, store(), xml_utf8_to_local);
  if (!n && argc > 1) put_sval(arg(1), msg, -1);
  return bi_lresult(xml_node_id(n));
}

int write_handle(int argc, bool pretty, const char* name) {
  if (!need_args(argc, 2, name)) return 0;
  int err = 0;
  auto* st = static_cast<al_stream*>(sio_get_handle(arg(0), 1, SIO_M_STREAM, &err));
  if (!st || !store()) return bi_lresult(-1);
  // Without a third argument the first node is also the last, so one node with its subtree is
  // written. An explicit 0 is different: it makes the writer run on to the end of the siblings.
  int32_t first = lng(1, argc);
  return bi_lresult(xml_write(st, first, last_arg(2, argc, first), pretty, store()));
}

int write_string(int argc, bool pretty, const char* name) {
  if (!need_args(argc, 2, name)) return 0;
  void* address = nullptr;
  int32_t length = 0;
  symbol* v = arg(0);
  if (!store() || symbol_value_span(v, &address, &length) < 0 || !address) return bi_lresult(-1);
  // The stream lies directly over the variable's storage, with the variable's length as its limit,
  // so the document is not built elsewhere and copied.
  al_stream* st = smemopen(address, size_t(length), "w");
  if (!st) return bi_lresult(-1);
  int32_t first = lng(1, argc);
  int32_t r = xml_write(st, first, last_arg(2, argc, first), pretty, store());
  sclose(st);
  // The part of the variable behind the r written bytes is filled after a success alone. After a
  // failure the variable may hold the beginning of a document.
  if (r >= 0) fill_string_tail(v, r);
  return bi_lresult(r);
}

int bi_xmlwrite(int argc) { return write_handle(argc, false, "xmlwrite"); }
int bi_xmlwritepretty(int argc) { return write_handle(argc, true, "xmlwritepretty"); }
int bi_xmlwritetostring(int argc) { return write_string(argc, false, "xmlwritetostring"); }
int bi_xmlwriteprettytostring(int argc) { return write_string(argc, true, "xmlwriteprettytostring"); }

int bi_xmlnewnode(int argc) {
  if (!need_args(argc, 1, "xmlnewnode")) return 0;
  if (!store()) return bi_lresult(0);
  const char* text = data_arg(0, argc);
  // The kind defaults to 2. The kind comes before the parent in the argument list, so a program
  // that names a parent has to give the kind as well.
  int kind = argc > 1 ? get_ival(arg(1)) : 2;
  return bi_lresult(xml_new_node(text, lng(2, argc), store(), kind));
}

int bi_xmlnewdataelement(int argc) {
  if (!need_args(argc, 2, "xmlnewdataelement")) return 0;
  if (!store()) return bi_lresult(0);
  char name[NAME_AREA];
  name_arg(0, argc, name);
  // The name sits in its own buffer, apart from the shared area that data_arg fills, so both texts
  // are valid during the same call.
  return bi_lresult(xml_new_data_element(name, data_arg(1, argc), lng(2, argc), store()));
}

int bi_xmlrewritedataelement(int argc) {
  if (!need_args(argc, 3, "xmlrewritedataelement")) return 0;
  int32_t node = lng(0, argc);
  char name[NAME_AREA];
  name_arg(1, argc, name);
  if (!store()) return bi_lresult(0);
  return node_or_zero(xml_rewrite_data_element(node, name, data_arg(2, argc), store()), node);
}

int bi_xmlsetname(int argc) {
  if (!need_args(argc, 2, "xmlsetname")) return 0;
  char name[NAME_AREA];
  name_arg(1, argc, name);
  int32_t node = lng(0, argc);
  // Without a store the operation counts as failed with -1, which node_or_zero turns into 0. The
  // other setters follow the same pattern.
  return node_or_zero(store() ? xml_set_name(node, name, store()) : -1, node);
}

int bi_xmlsetdata(int argc) {
  if (!need_args(argc, 2, "xmlsetdata")) return 0;
  int32_t node = lng(0, argc);
  return node_or_zero(store() ? xml_set_data(node, data_arg(1, argc), store()) : -1, node);
}

int bi_xmlsetattribute(int argc) {
  if (!need_args(argc, 3, "xmlsetattribute")) return 0;
  // An attribute value is bounded by this 512-byte buffer and loses its trailing blanks, whereas
  // the data of an element set through data_arg can be as long as its variable.
  char name[NAME_AREA], value[NAME_AREA];
  name_arg(1, argc, name);
  name_arg(2, argc, value);
  int32_t node = lng(0, argc);
  return node_or_zero(store() ? xml_set_attribute(node, name, value, store()) : -1, node);
}

int bi_xmldeleteattribute(int argc) {
  if (!need_args(argc, 2, "xmldeleteattribute")) return 0;
  char name[NAME_AREA];
  name_arg(1, argc, name);
  int32_t node = lng(0, argc);
  return node_or_zero(store() ? xml_delete_attribute(node, name, store()) : -1, node);
}

// Getters into a variable: on success the text goes into the last argument.
int put_result(int rc, int32_t node, int var, int argc, const char* text) {
  // On failure the program's variable is left alone and text is not looked at, which is why
  // callers may pass a buffer that was not filled.
  if (rc != 0 || var >= argc) return bi_lresult(0);
  put_sval(arg(var), text, -1);
  return bi_lresult(node);
}

int bi_xmlgetname(int argc) {
  if (!need_args(argc, 2, "xmlgetname")) return 0;
  int32_t node = lng(0, argc);
  char buf[NAME_AREA];
  return put_result(store() ? xml_get_name(node, buf, sizeof buf, store()) : -1, node, 1, argc, buf);
}

int bi_xmlgetdata(int argc) {
  if (!need_args(argc, 2, "xmlgetdata")) return 0;
  int32_t node = lng(0, argc);
  // The length is asked first so that the area can be grown before the copy: 5000 bytes of data
  // need 5001 with the terminator. A negative length means there is no such data and ends the call
  // with 0.
  int32_t len = store() ? xml_get_data_length(node, store()) : -1;
  if (len < 0) return bi_lresult(0);
  std::string& a = shared_area();
  if (a.size() < size_t(len) + 1) a.assign(size_t(len) + 1, '\0');
  return put_result(xml_get_data(node, a.data(), a.size(), store()), node, 1, argc, a.c_str());
}

int bi_xmlgetdataelement(int argc) {
  if (!need_args(argc, 3, "xmlgetdataelement")) return 0;
  int32_t node = lng(0, argc);
  char name[NAME_AREA];
  name_arg(1, argc, name);
  std::string& a = shared_area();
  int32_t want = 0;
  // Here the area is sized by the receiving variable, not by the data. If the variable's span
  // cannot be found, the area keeps its present size, which is at least 512 bytes.
  if (void* addr = nullptr; symbol_value_span(arg(2), &addr, &want) < 0) want = 0;
  if (a.size() < size_t(want) + 1) a.assign(size_t(want) + 1, '\0');
  int rc = store() ? xml_get_data_element(node, name, a.data(), a.size(), store()) : -1;
  return put_result(rc, node, 2, argc, a.c_str());
}

int bi_xmlgetattribute(int argc) {
  if (!need_args(argc, 3, "xmlgetattribute")) return 0;
  int32_t node = lng(0, argc);
  char name[NAME_AREA], buf[NAME_AREA];
  name_arg(1, argc, name);
  return put_result(store() ? xml_get_attribute(node, name, buf, sizeof buf, store()) : -1, node, 2, argc, buf);
}

int bi_xmlgetattributename(int argc) {
  if (!need_args(argc, 3, "xmlgetattributename")) return 0;
  int32_t node = lng(0, argc);
  char buf[NAME_AREA];
  int rc = store() ? xml_get_attribute_name(node, get_ival(arg(1)), buf, sizeof buf, store()) : -1;
  return put_result(rc, node, 2, argc, buf);
}

// One-node queries: navigation, counts, type.
template <int32_t (*fn)(int32_t, const xml_store*)>
int node_query(int argc) {
  // The query function is a template argument, so each table entry gets its own plain built-in. A
  // missing argument yields 0 directly, without going through need_args.
  if (argc < 1 || !store()) return bi_lresult(0);
  return bi_lresult(fn(lng(0, argc), store()));
}

int32_t type_of(int32_t node, const xml_store* s) { return xml_get_type(node, s); }
int bi_xmlgettype(int argc) {
  // A missing argument or store is signalled by -1 here, in contrast to the 0 of the other
  // one-node queries.
  if (argc < 1 || !store()) return bi_lresult(-1);
  return bi_lresult(type_of(lng(0, argc), store()));
}

int bi_xmlunlink(int argc) {
  if (!need_args(argc, 1, "xmlunlink")) return 0;
  int32_t first = lng(0, argc);
  // Mode 4 takes no target, hence the 0: the range is cut from its surroundings and left standing
  // alone in the store.
  return bi_lresult(store() ? xml_link(4, first, last_arg(1, argc, first), 0, store()) : 0);
}

int bi_xmldelete(int argc) {
  if (!need_args(argc, 1, "xmldelete")) return 0;
  int32_t first = lng(0, argc);
  return bi_lresult(store() ? xml_delete_node(first, last_arg(1, argc, first), store()) : -1);
}

// The program names the target first and the range after it, while xml_link wants the range first.
// The mode says where the nodes land relative to the target; mode 4 is missing from the table's
// moves because unlinking has no target.
template <int mode>
int move_to(int argc) {
  if (argc < 2 || !store()) return bi_lresult(0);
  int32_t first = lng(1, argc);
  return bi_lresult(xml_link(mode, first, last_arg(2, argc, first), lng(0, argc), store()));
}

// Takes its arguments in the same order as move_to, but links a copy of the range, so the source
// nodes stay where they are. Both store parameters are the caller's.
template <int mode>
int copy_to(int argc) {
  if (argc < 2 || !store()) return bi_lresult(0);
  int32_t first = lng(1, argc);
  return bi_lresult(xml_copy_link(mode, first, last_arg(2, argc, first), lng(0, argc), store(), store()));
}

int bi_xmlduplicate(int argc) {
  if (!need_args(argc, 1, "xmlduplicate")) return 0;
  int32_t first = lng(0, argc);
  return bi_lresult(store() ? xml_copy_link(4, first, last_arg(1, argc, first), 0, store(), store()) : 0);
}

int bi_xmlduplicatetoprocess(int argc) {
  if (!need_args(argc, 2, "xmlduplicatetoprocess")) return 0;
  // The lookup may find no such process, or one without an XML store; both give 0 before a node is
  // read.
  process_record* to = find_process(lng(0, argc));
  if (!to || !to->xml || !store()) return bi_lresult(0);
  int32_t first = lng(1, argc);
  // The ids given are checked against the caller's store, but the id returned belongs to the other
  // process. The caller can pass it on, not use it in its own XML calls.
  return bi_lresult(xml_copy_link(4, first, last_arg(2, argc, first), 0, store(), to->xml));
}

int bi_xmlfindfirst(int argc) {
  if (!need_args(argc, 2, "xmlfindfirst")) return 0;
  char name[NAME_AREA];
  name_arg(0, argc, name);
  int32_t first = lng(1, argc);
  return bi_lresult(store() ? xml_find_first(first, last_arg(2, argc, first), name, store()) : 0);
}

// node, name, maximum, count variable (optional): the searches that count.
using counted_fn = int32_t (*)(int32_t, const char*, int32_t, int32_t*, xml_store*);
int counted_search(int argc, counted_fn fn, const char* who) {
  if (!need_args(argc, 3, who)) return 0;
  char name[NAME_AREA];
  name_arg(1, argc, name);
  int32_t count = 0;
  int32_t r = store() ? fn(lng(0, argc), name, get_ival(arg(2)), &count, store()) : 0;
  // The count variable is set whatever the outcome. Because count starts at 0, a call without a
  // store reports 0 instead of leaving an old number behind.
  if (argc > 3) put_lval(arg(3), count);
  return bi_lresult(r);
}

int bi_xmlfindnodes(int argc) { return counted_search(argc, xml_find_nodes, "xmlfindnodes"); }
int bi_xmlfindsetofsiblingnodes(int argc) {
  return counted_search(argc, xml_find_sibling_sets, "xmlfindsetofsiblingnodes");
}

// pattern, first, last (optional)
template <int32_t (*fn)(int32_t, int32_t, const char*, xml_store*)>
int pattern_search(int argc) {
  if (argc < 2 || !store()) return bi_lresult(0);
  char pattern[NAME_AREA];
  name_arg(0, argc, pattern);
  int32_t first = lng(1, argc);
  // Programs give the pattern first and the range after it, the reverse of what the search
  // functions take. A missing last node limits the search to the first node.
  return bi_lresult(fn(first, last_arg(2, argc, first), pattern, store()));
}

// Gives xml_find_first_match exactly the function type that the template parameter of
// pattern_search asks for.
int32_t first_match(int32_t first, int32_t last, const char* pattern, xml_store* s) {
  return xml_find_first_match(first, last, pattern, s);
}

int bi_xmlnodetosymbol(int argc) {
  if (!need_args(argc, 3, "xmlnodetosymbol")) return 0;
  int32_t node = lng(1, argc);
  int column_type = get_ival(arg(2));
  // The first argument is handed over as a symbol, not as a value, since the operation works on
  // the variable itself.
  return bi_lresult(store() ? xml_node_to_symbol(arg(0), node, column_type, store()) : -1);
}

int bi_old_style(int) {
  // The dotted names in the table lead here. Their arguments are not read; the process gets the
  // message, under process id 0 if there is none, and the result is -1.
  mr_ds_send_message(proces_header ? proces_header->pid : 0, 3, "Old style XML function not supported anymore");
  return bi_lresult(-1);
}

}  // namespace

// Ties program names to functions and ends with a null pair. The number in a move_to or copy_to
// entry alone decides where nodes are linked, so a wrong one still compiles and shows up as
// misplaced nodes.
const builtin_impl xml_builtins[] = {
    {"xmlread", bi_xmlread},
    {"xmlreadfromstring", bi_xmlreadfromstring},
    {"xmlwrite", bi_xmlwrite},
    {"xmlwritepretty", bi_xmlwritepretty},
    {"xmlwritetostring", bi_xmlwritetostring},
    {"xmlwriteprettytostring", bi_xmlwriteprettytostring},
    {"xmlnewnode", bi_xmlnewnode},
    {"xmlnewdataelement", bi_xmlnewdataelement},
    {"xmlrewritedataelement", bi_xmlrewritedataelement},
    {"xmlsetname", bi_xmlsetname},
    {"xmlsetdata", bi_xmlsetdata},
    {"xmlsetattribute", bi_xmlsetattribute},
    {"xmldeleteattribute", bi_xmldeleteattribute},
    {"xmlgetname", bi_xmlgetname},
    {"xmlgetdata", bi_xmlgetdata},
    {"xmlgetdataelement", bi_xmlgetdataelement},
    {"xmlgetattribute", bi_xmlgetattribute},
    {"xmlgetattributename", bi_xmlgetattributename},
    {"xmlgettype", bi_xmlgettype},
    {"xmlgetparent", node_query<xml_get_parent>},
    {"xmlgetfirstchild", node_query<xml_get_first_child>},
    {"xmlgetlastchild", node_query<xml_get_last_child>},
    {"xmlgetrightsibling", node_query<xml_get_right_sibling>},
    {"xmlgetleftsibling", node_query<xml_get_left_sibling>},
    {"xmlgetnumattributes", node_query<xml_count_attributes>},
    {"xmlgetnumchilds", node_query<xml_count_children>},
    {"xmlgetnumsiblings", node_query<xml_count_siblings>},
    {"xmlgetnumrightsiblings", node_query<xml_count_right_siblings>},
    {"xmlgetnumleftsiblings", node_query<xml_count_left_siblings>},
    {"xmlunlink", bi_xmlunlink},
    {"xmldelete", bi_xmldelete},
    {"xmlinsert", move_to<1>},
    {"xmladd", move_to<2>},
    {"xmlappend", move_to<3>},
    {"xmlinsertinchilds", move_to<5>},
    {"xmlappendtochilds", move_to<6>},
    {"xmlduplicate", bi_xmlduplicate},
    {"xmlduplicatetoprocess", bi_xmlduplicatetoprocess},
    {"xmlduplicateandinsert", copy_to<1>},
    {"xmlduplicateandadd", copy_to<2>},
    {"xmlduplicateandappend", copy_to<3>},
    {"xmlduplicateandinsertinchilds", copy_to<5>},
    {"xmlduplicateandappendtochilds", copy_to<6>},
    {"xmlfindfirst", bi_xmlfindfirst},
    {"xmlfindnodes", bi_xmlfindnodes},
    {"xmlfindfirstmatch", pattern_search<first_match>},
    {"xmlfindmatch", pattern_search<xml_find_match>},
    {"xmlfindsetofsiblingnodes", bi_xmlfindsetofsiblingnodes},
    {"xmlnodetosymbol", bi_xmlnodetosymbol},
    {"xml.write", bi_old_style},
    {"xml.read", bi_old_style},
    {"xml.newnode", bi_old_style},
    {"xml.unlinknode", bi_old_style},
    {"xml.deletenode", bi_old_style},
    {"xml.appendchildnode", bi_old_style},
    {"xml.addnode", bi_old_style},
    {"xml.insertnode", bi_old_style},
    {"xml.duplicatenode", bi_old_style},
    {"xml.setnodeproperties", bi_old_style},
    {"xml.getnodeproperties", bi_old_style},
    {"xml.deletenodeproperties", bi_old_style},
    {"xml.findfirstnode", bi_old_style},
    {"xml.findnodes", bi_old_style},
    {"xml.findsetofsiblingnodes", bi_old_style},
    {nullptr, nullptr},
};

// Installs the library-call and SQL tables as well, so this one call covers the three groups of
// XML built-ins.
void xml_register_builtins() {
  builtin_install_list(xml_builtins);
  builtin_install_list(xml_dll_builtins);
  builtin_install_list(xml_sql_builtins);
}
