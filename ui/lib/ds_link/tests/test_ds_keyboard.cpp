// The keyboard language of a display and the size a resize event carries,
// against dsrv in process.
#include "ui/lib/ds_link/tests/ds_link_fixture.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace linktest {
namespace {

TEST_F(LinkTest, TheKeyboardLanguageGoesToTheServer) {
  start_link("ack\n");
  process_record* p = spawn();
  ASSERT_NE(p, nullptr);
  ds_set_keyboard_lang(p->pid, 11, 1);
  std::vector<std::string> sent = sent_requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "> 1 ChangeServer pid=" + std::to_string(p->pid) +
                             " object=0 DsNtype=11 DsNdisplay=11 DsNkeyboardLang=1");
  EXPECT_EQ(finish(), 0) << srv.session.failure;
}

TEST_F(LinkTest, TheSizeOfAResizeEventOrOfTheWindowsEvent) {
  start_link("ack\n");
  process_record* p = spawn();
  ASSERT_NE(p, nullptr);
  int32_t* e = ds_of(p)->taken_event;
  ASSERT_NE(e, nullptr);
  struct {
    int32_t type, window, asked, width, height;
  } rows[] = {
      {6, 99, 12, 80, 24},  // a resize event, whatever its window
      {4, 12, 12, 80, 24},  // another event of the window asked
      {4, 13, 12, 0, 0},    // neither: reported, 0
  };
  for (auto r : rows) {
    std::fill(e, e + 12, 0);
    e[0] = r.type;
    e[2] = r.window;
    e[3] = 80;
    e[4] = 24;
    EXPECT_EQ(ds_get_width(p->pid, r.asked), r.width) << r.type << " " << r.window;
    EXPECT_EQ(ds_get_height(p->pid, r.asked), r.height) << r.type << " " << r.window;
  }
  EXPECT_EQ(finish(), 0) << srv.session.failure;
}

}  // namespace
}  // namespace linktest
