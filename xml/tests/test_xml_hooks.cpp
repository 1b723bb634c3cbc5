// A process's store: made when the process is set up, gone (with every id
// in it) at its end.
#include <gtest/gtest.h>

#include <memory>

#include "logic/mir/mir/mr_proc.h"
#include "xml/xml_hooks.h"
#include "xml/xml_store.h"

TEST(ProcessStore, MadeAtCreationDestroyedAtEnd) {
  auto p = std::make_unique<process_record>();
  auto q = std::make_unique<process_record>();
  xml_proc_hooks.process_created(p.get(), nullptr);
  xml_proc_hooks.process_created(q.get(), nullptr);
  ASSERT_NE(p->xml, nullptr);
  ASSERT_NE(q->xml, p->xml);
  int32_t id = xml_new_element("a", 0, p->xml);
  int32_t other = xml_new_element("b", 0, q->xml);
  // The log-tree hooks build an element with its text in the store.
  auto* entry = static_cast<XmlNode*>(xml_proc_hooks.new_node(p.get(), "mesg(1.1)", "hello"));
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->first_child->text, "hello");
  xml_proc_hooks.append_child(p.get(), xml_node(id), entry);
  EXPECT_EQ(xml_node(id)->last_child, entry);
  xml_proc_hooks.process_ended(p.get());
  EXPECT_EQ(p->xml, nullptr);
  EXPECT_EQ(xml_is_node(id), 0);
  EXPECT_EQ(xml_is_node(other), 1);
  xml_proc_hooks.process_ended(q.get());
  EXPECT_EQ(xml_is_node(other), 0);
}
