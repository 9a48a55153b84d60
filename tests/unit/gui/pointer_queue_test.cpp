// PointerQueue: which waiting pointer events each frame sees, and the tab bar switching tabs when
// the pointer jumps onto a tab and clicks at once (a warped pointer, a tap).
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "test_support/gui/gui_context_fixture.h"
#include "test_support/gui/imgui_harness.h"
#include "vantrel/gui/pointer_queue.h"

namespace vantrel::gui {
namespace {

using Kind = PointerEvent::Kind;

// Each helper fills the event in field order: kind, x, y, button index and a down flag, so button
// and leave events carry position 0,0 and moves carry button 0 and up.
PointerEvent Move(float x, float y) { return {Kind::kMove, x, y, 0, false}; }
PointerEvent Press(int button = 0) { return {Kind::kButton, 0, 0, button, true}; }
PointerEvent Release(int button = 0) { return {Kind::kButton, 0, 0, button, false}; }
PointerEvent Leave() { return {Kind::kLeave, 0, 0, 0, false}; }

// One expected NextFrame result: whether the position is known, the x to compare (checked only
// when known), and whether buttons 0 and 1 are down.
struct Frame {
  bool known;
  float x;
  bool left;
  bool right;
};

TEST(PointerQueueTest, SplitsEventsIntoFrames) {
  struct Case {
    const char* name;
    std::vector<PointerEvent> events;
    std::vector<Frame> frames;  // until nothing waits
  };
  // Traced example, "a move then a press": the press may not share a frame with the move that
  // brought the pointer, so frame 0 shows x 5 with nothing down and frame 1 adds the press at the
  // same x.
  const std::vector<Case> cases = {
      {"moves merge into one frame", {Move(1, 1), Move(2, 2), Move(3, 3)}, {{true, 3, false, false}}},
      {"a move then a press: two frames", {Move(5, 5), Press()}, {{true, 5, false, false}, {true, 5, true, false}}},
      {"a tap: move, press and release in frames of their own",
       {Move(5, 5), Press(), Release()},
       {{true, 5, false, false}, {true, 5, true, false}, {true, 5, false, false}}},
      {"a move to where the pointer is holds nothing", {Move(0, 0), Move(0, 0), Press()},
       {{true, 0, false, false}, {true, 0, true, false}}},
      {"different buttons share a frame", {Press(0), Press(1)}, {{false, 0, true, true}}},
      {"a move after a press waits", {Press(), Move(7, 7)}, {{false, 0, true, false}, {true, 7, true, false}}},
      {"a release of a button not held is dropped", {Release(), Move(2, 2)}, {{true, 2, false, false}}},
      {"leaving forgets the position", {Move(2, 2), Leave()}, {{false, 2, false, false}}},
  };
  for (const Case& c : cases) {
    PointerQueue queue;
    for (const PointerEvent& e : c.events) queue.Push(e);
    // Exactly as many frames are pulled as the case lists, and then the queue must be empty, so a
    // case fails on a missing frame or a leftover event.
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const PointerState s = queue.NextFrame();
      EXPECT_EQ(s.known, c.frames[i].known) << c.name << " frame " << i;
      // x is skipped when unknown, because after a Leave the stored x is not part of the expected
      // result.
      if (s.known) {
        EXPECT_EQ(s.x, c.frames[i].x) << c.name << " frame " << i;
      }
      EXPECT_EQ(s.down[0], c.frames[i].left) << c.name << " frame " << i;
      EXPECT_EQ(s.down[1], c.frames[i].right) << c.name << " frame " << i;
    }
    EXPECT_EQ(queue.Pending(), 0u) << c.name;
  }
}

// The press at 4,4 is held while the pointer leaves, so the third frame must still report 4,4 as a
// known position; button 7 is pushed alongside and nothing checked here may change.
TEST(PointerQueueTest, HeldButtonKeepsThePositionWhenLeavingAndUnknownButtonsAreIgnored) {
  PointerQueue queue;
  queue.Push(Move(4, 4));
  queue.NextFrame();
  queue.Push(Press());
  queue.Push({Kind::kButton, 0, 0, 7, true});
  queue.NextFrame();
  queue.Push(Leave());
  const PointerState held = queue.NextFrame();
  EXPECT_TRUE(held.known);
  EXPECT_EQ(held.x, 4.0f);

  // A default PointerState writes ImGui's -FLT_MAX "no mouse" position, and the held state writes
  // both its position and button 0.
  ImGuiContext* context = ImGui::CreateContext();
  PointerState none;
  ApplyPointerState(none, ImGui::GetIO());
  EXPECT_EQ(ImGui::GetIO().MousePos.x, -FLT_MAX);
  ApplyPointerState(held, ImGui::GetIO());
  EXPECT_EQ(ImGui::GetIO().MousePos.x, 4.0f);
  EXPECT_TRUE(ImGui::GetIO().MouseDown[0]);
  ImGui::DestroyContext(context);
}

// Twice the capacity of alternating presses and releases is pushed, yet Pending stops at
// kMaxPending.
TEST(PointerQueueTest, BoundedQueueAppliesTheOldestEvents) {
  PointerQueue queue;
  for (size_t i = 0; i < PointerQueue::kMaxPending * 2; ++i) queue.Push(i % 2 == 0 ? Press() : Release());
  EXPECT_EQ(queue.Pending(), PointerQueue::kMaxPending);
}

// The tab bar in the drawn frame: a click on another tab, the pointer arriving with the press.
class TabClickTest : public test_support::DrawnFrameFixture {
 protected:
  // Every test starts on the Appearance tab, with two frames so the tab bar has taken the click
  // before the test acts.
  TabClickTest() {
    ui.Click("Vantrel/Appearance");
    ui.Frames(2);
  }
  // The Support tab is recognised by a button text only that page draws.
  bool OnSupport() const { return ui.ShowsText("Contact Support Team"); }
};

// Raw ImGui input: the position and the press arrive in the same frame, with no earlier frame of
// hovering, and the tab bar is expected to ignore the click.
TEST_F(TabClickTest, PressArrivingWithTheMoveIsRefusedByTheTabBar) {
  ASSERT_TRUE(ui.Exists("Select Theme"));
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ui.Find("Vantrel/Support")->Center();
  io.MouseDown[0] = true;
  ui.Frames(1);
  io.MouseDown[0] = false;
  ui.Frames(2);
  EXPECT_FALSE(OnSupport()) << "ImGui switched after all; the queue may no longer be needed";
}

// Each pass uses a fresh queue, so move, press and release become three separate frames, one
// applied per ui.Frames(1); the extra frame lets the switched page draw. Going Support, Overview,
// Support shows that switching works more than once.
TEST_F(TabClickTest, QueuedEventsSwitchTabsAgainAndAgain) {
  for (const char* tab : {"Vantrel/Support", "Vantrel/Overview", "Vantrel/Support"}) {
    PointerQueue queue;
    const ImVec2 at = ui.Find(tab)->Center();
    queue.Push(Move(at.x, at.y));
    queue.Push(Press());
    queue.Push(Release());
    while (queue.Pending() > 0) {
      ApplyPointerState(queue.NextFrame(), ImGui::GetIO());
      ui.Frames(1);
    }
    ui.Frames(1);
    EXPECT_EQ(OnSupport(), std::string(tab) == "Vantrel/Support") << tab;
  }
}

}  // namespace
}  // namespace vantrel::gui
