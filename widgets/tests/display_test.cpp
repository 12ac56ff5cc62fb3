// The display's event loop with accelerator translation, the modal shell stack, callbacks on
// a VM that refuses to attach the thread, and the frame's C-level functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "graphics/graphics.h"
#include "shells/shells.h"
#include "vork/control.h"
#include "vork/window_control.h"

extern "C" {
JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Display_1New(JNIEnv*, jclass);
JNIEXPORT jboolean JNICALL Java_com_zel_hvl_r7tx_OS_Display_1ReadAndDispatch(JNIEnv*, jclass, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Device_1Dispose(JNIEnv*, jclass, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Widget_1Dispose(JNIEnv*, jclass, jint);
JNIEXPORT jboolean JNICALL Java_com_zel_hvl_eswt_OS_Display_1PostPointerMoveEvent(JNIEnv*, jclass, jint, jint, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Widget_1SetData(JNIEnv*, jclass, jint, jobject);
}

namespace {

// Every message recordingProc sees on any TestShell window, in order; SetUp empties it, and tests
// empty it again after pumping so only the messages of the action under test remain.
std::vector<MSG> received;

LRESULT recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  received.push_back(MSG{window, message, wParam, lParam, 0, {}});
  return DefWindowProcW(window, message, wParam, lParam);
}

struct DisplayLoop : ::testing::Test {
  Display* display = nullptr;
  std::vector<HWND> windows;
  std::vector<Shell*> shells;

  // Runs once for the suite: mkdtemp fills in the X's of the writable array in place to make a
  // fresh directory for the simulated device, and the TestShell class is registered before any
  // display or window exists.
  static void SetUpTestSuite() {
    static char root[] = "/tmp/vork-uxappro11-test-XXXXXX";
    static bool made = mkdtemp(root) != nullptr;
    ASSERT_TRUE(made);
    VorkControl_SetDeviceRoot(root);
    WNDCLASSW c{};
    c.lpfnWndProc = recordingProc;
    c.lpszClassName = u"TestShell";
    RegisterClassW(&c);
  }
  void SetUp() override {
    display = hvlRecord<Display>(Java_com_zel_hvl_r7tx_OS_Display_1New(nullptr, nullptr));
    ASSERT_NE(nullptr, display);
    received.clear();
  }
  // Windows were inserted at the front, so they are destroyed newest first, children before their
  // parents; loop drains what that queues, and only then are shells taken off the display's list
  // and freed, ahead of disposing the display.
  void TearDown() override {
    for (HWND w : windows) DestroyWindow(w);
    loop();
    for (Shell* s : shells) {
      hvlRemoveEnabledShell(display, s);
      std::free(s->accelerators);
      if (s->acceleratorTable) DestroyAcceleratorTable(s->acceleratorTable);
      hvlFree(s);
    }
    Java_com_zel_hvl_r7tx_OS_Device_1Dispose(nullptr, nullptr, hvlHandle(display));
  }
  // A shell record behind a top-level window, as shell creation would make it.
  Shell* shell(Shell* parent = nullptr) {
    // hvlAllocate hands back a zeroed record (RecordsAreZeroedAndFitInAJavaInt checks this), so
    // every field not set below starts at zero or null.
    auto* s = static_cast<Shell*>(hvlAllocate(sizeof(Shell)));
    HWND window = CreateWindowExW(0, u"TestShell", nullptr, WS_VISIBLE, 0, 26, 240, 294,
                                  parent ? parent->scrollable.control.window : nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(s));
    s->scrollable.control.head.display = display;
    s->scrollable.control.window = window;
    s->scrollable.control.parent = parent ? &parent->scrollable.control : nullptr;
    windows.insert(windows.begin(), window);
    shells.push_back(s);
    ErrorState error{};
    EXPECT_TRUE(hvlAddEnabledShell(display, s, &error));
    return s;
  }
  HWND child(Shell* s) {
    HWND window = CreateWindowExW(0, u"TestShell", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 100, 20,
                                  s->scrollable.control.window, nullptr, nullptr, nullptr);
    windows.insert(windows.begin(), window);
    return window;
  }
  void accelerators(Shell* s, std::vector<AcceleratorEntry> entries) {
    // One extra zeroed entry is allocated past the last given one and the capacity counts it;
    // TearDown releases the array with std::free to match calloc.
    s->accelerators = static_cast<AcceleratorEntry*>(std::calloc(entries.size() + 1, sizeof(AcceleratorEntry)));
    for (size_t i = 0; i < entries.size(); ++i) s->accelerators[i] = entries[i];
    s->acceleratorCount = static_cast<int32_t>(entries.size());
    s->acceleratorCapacity = static_cast<int32_t>(entries.size() + 1);
  }
  void key(BYTE vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
  }
  // Presses the held keys in order, taps vk, then releases the held keys in reverse: held
  // {Control, Shift} with 'O' gives Control, Shift and O down, then O, Shift and Control up.
  void chord(std::vector<BYTE> held, BYTE vk) {
    for (BYTE k : held) key(k, false);
    key(vk, false);
    key(vk, true);
    for (auto it = held.rbegin(); it != held.rend(); ++it) key(*it, true);
  }
  void loop() {
    // Dispatches until the native answers false, which the tests take as the queue being drained.
    while (Java_com_zel_hvl_r7tx_OS_Display_1ReadAndDispatch(nullptr, nullptr, hvlHandle(display))) {
    }
  }
  std::vector<MSG> commands() {
    std::vector<MSG> out;
    for (const MSG& m : received) {
      if (m.message == WM_COMMAND) out.push_back(m);
    }
    return out;
  }
};

TEST_F(DisplayLoop, ControlShiftAcceleratorsFireOnceAtTheFocusedWindow) {
  Shell* s = shell();
  HWND focus = child(s);
  SetFocus(focus);
  accelerators(s, {{1 | 8, 'S', 101}, {1 | 8 | 4, 'O', 102}});
  // Pumps the creation and focus messages first so that clearing received leaves only the chord's
  // messages.
  loop();
  received.clear();
  chord({VK_CONTROL, VK_SHIFT}, 'O');
  loop();
  auto fired = commands();
  ASSERT_EQ(1u, fired.size());
  EXPECT_EQ(focus, fired[0].hwnd);
  // The high word 1 marks a WM_COMMAND that came from an accelerator; the low word is the entry's
  // id 102.
  EXPECT_EQ(static_cast<WPARAM>(0x10000 | 102), fired[0].wParam);
  EXPECT_EQ(0, s->shiftDown);

  // Control alone goes through the system's translation, to the shell.
  received.clear();
  chord({VK_CONTROL}, 'S');
  loop();
  fired = commands();
  ASSERT_EQ(1u, fired.size());
  EXPECT_EQ(s->scrollable.control.window, fired[0].hwnd);
  EXPECT_EQ(MAKEWPARAM(101, 1), fired[0].wParam);
  // After the Control-only match the shell holds a system accelerator table, whereas a shell with
  // no entries gets none.
  EXPECT_NE(nullptr, s->acceleratorTable);
}

TEST_F(DisplayLoop, WithoutAcceleratorsKeysReachTheControls) {
  Shell* s = shell();
  HWND focus = child(s);
  SetFocus(focus);
  loop();
  received.clear();
  chord({VK_CONTROL}, 'S');
  chord({}, 'Q');
  loop();
  EXPECT_TRUE(commands().empty());
  std::u16string typed;
  int keyDowns = 0;
  for (const MSG& m : received) {
    if (m.hwnd != focus) continue;
    if (m.message == WM_CHAR) typed += static_cast<char16_t>(m.wParam);
    keyDowns += m.message == WM_KEYDOWN;
  }
  // Control+S reaches the focused child as character 0x13, the control character the system makes
  // for it, and Q as 'q'; the three key-downs are Control, S and Q.
  EXPECT_EQ(u"\x13q", typed);
  EXPECT_EQ(3, keyDowns);
  EXPECT_EQ(nullptr, s->acceleratorTable);
}

TEST_F(DisplayLoop, KeysAtTheMessageWindowAreNoShellsKeys) {
  EXPECT_EQ(nullptr, hvlShellOfWindow(display->messageWindow));
  Shell* s = shell();
  EXPECT_EQ(s, hvlShellOfWindow(child(s)));
}

TEST_F(DisplayLoop, ModalShellsDisableEveryOtherShellButTheirChildren) {
  Shell* a = shell();
  Shell* b = shell(a);
  Shell* c = shell();
  Shell* d = shell(b);
  auto enabled = [&] {
    std::string out;
    for (Shell* s : {a, b, c, d}) out += IsWindowEnabled(s->scrollable.control.window) ? '1' : '0';
    return out;
  };
  EXPECT_EQ("1111", enabled());
  Display_UpdateModalShellVisibility(display, b, TRUE);
  // With b modal, b and its child d stay enabled while a, its parent, and the unrelated c are
  // disabled.
  EXPECT_EQ("0101", enabled());
  Display_UpdateModalShellVisibility(display, b, TRUE);  // already there: nothing changes
  Shell* e = shell();  // joins while b is on top: disabled at once
  EXPECT_FALSE(IsWindowEnabled(e->scrollable.control.window));
  Display_UpdateModalShellVisibility(display, c, TRUE);  // now c is on top
  // Only c remains enabled: b and its child d lose their exemption once c is on top.
  EXPECT_EQ("0010", enabled());
  Display_UpdateModalShellVisibility(display, c, FALSE);
  EXPECT_EQ("0101", enabled());
  Display_UpdateModalShellVisibility(display, b, FALSE);  // one clear undoes the double push
  EXPECT_EQ(nullptr, display->modalShells);
  EXPECT_EQ("1111", enabled());
  EXPECT_TRUE(IsWindowEnabled(e->scrollable.control.window));
}

TEST_F(DisplayLoop, TheMessageWindowCarriesWorkFromOtherThreads) {
  WidgetHead widget{display, nullptr, 0, nullptr};
  CallbackTarget first{nullptr, &widget, nullptr};
  LRESULT previous = 0;
  HWND window = display->messageWindow;
  // A SendMessageW from another thread blocks until the window's own thread takes the message, so
  // this thread waits until the loop below pumps.
  std::thread other([&] {
    previous = SendMessageW(window, WMX_SET_DATA, reinterpret_cast<WPARAM>(&widget), reinterpret_cast<LPARAM>(&first));
  });
  while (widget.target != &first) {
    // Sleeps up to a second until something arrives for this thread, then dispatches; the wait
    // ends once the sent WMX_SET_DATA has stored &first as the widget's target.
    MsgWaitForMultipleObjectsEx(0, nullptr, 1000, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    loop();
  }
  other.join();
  EXPECT_EQ(0, previous);
  EXPECT_EQ(reinterpret_cast<LRESULT>(&first), SendMessageW(window, WMX_SET_DATA, reinterpret_cast<WPARAM>(&widget), 0));
  EXPECT_EQ(1, SendMessageW(window, 0x8050, 0, 0));  // other private messages answer 1
  HWND doomed = CreateWindowExW(0, u"TestShell", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(TRUE, SendMessageW(window, WMX_DESTROY_WINDOW, reinterpret_cast<WPARAM>(doomed), 0));
  EXPECT_FALSE(IsWindow(doomed));
}

TEST_F(DisplayLoop, ControlsTakeTheirDisplayFromTheirParent) {
  Control parent{};
  parent.head.display = display;
  Control middle{};
  middle.parent = &parent;
  Control leaf{};
  leaf.parent = &middle;
  // Control_GetDisplay walks up the parents until one holds a display; middle had none of its own,
  // and the check below shows the answer is written into it.
  EXPECT_EQ(display, Control_GetDisplay(&leaf));
  EXPECT_EQ(display, middle.head.display);  // stored on the way
  EXPECT_EQ(nullptr, Control_GetDisplay(nullptr));
}

TEST_F(DisplayLoop, TheCommonControlsVersionIsAskedOnce) {
  ErrorState error{};
  // In this environment the common controls report version 5.80, and the minor part is kept on the
  // display.
  EXPECT_EQ(5, _Display_GetComCtrlMajorVersion(display, &error));
  EXPECT_EQ(80, display->comctlMinor);
  // Setting the cached major by hand shows the next call reads it instead of asking again.
  display->comctlMajor = 9;  // cached from now on
  EXPECT_EQ(9, _Display_GetComCtrlMajorVersion(display, &error));
  EXPECT_EQ(0, error.code);
}

// ---- A VM that knows no thread and refuses to attach one -----------------------------------------

jint refusingGetEnv(JavaVM*, void** env, jint) {
  *env = nullptr;
  // Reports the thread as unattached, so a callback has to try attaching it, which refusingAttach
  // then fails.
  return JNI_EDETACHED;
}
jint refusingAttach(JavaVM*, void**, void*) { return JNI_ERR; }

TEST(Callbacks, AThreadTheVmRefusesCountsAKeyAsConsumed) {
  JNIInvokeInterface_ functions{};
  functions.GetEnv = refusingGetEnv;
  functions.AttachCurrentThread = refusingAttach;
  JavaVM vm{&functions};
  // Callbacks are found by id modulo HVL_CALLBACK_CHAINS; the zeroed array leaves every other id
  // unregistered.
  CallbackEntry* buckets[HVL_CALLBACK_CHAINS] = {};
  CallbackEntry key{"Peer", "keyEvent", nullptr, HVL_CB_KEY, nullptr};
  CallbackEntry pointer{"Peer", "pointerPressed", nullptr, HVL_CB_POINTER_PRESSED, nullptr};
  buckets[HVL_CB_KEY % HVL_CALLBACK_CHAINS] = &key;
  buckets[HVL_CB_POINTER_PRESSED % HVL_CALLBACK_CHAINS] = &pointer;
  CallbackLookup lookup{buckets, &vm, nullptr, {}};
  Display display{};
  display.callbackLookup = &lookup;
  WidgetHead widget{&display, nullptr, 0, nullptr};
  CallbackTarget target{nullptr, &widget, nullptr};
  // When the VM will not attach the thread, a key event still counts as consumed, while pointer
  // pressed below answers 0 and a null target consumes nothing.
  EXPECT_TRUE(hvlCallbackKey(&target, 1, u'a', 0x41, 0));
  EXPECT_EQ(&display, target.display);  // cached on first use
  EXPECT_EQ(0, hvlCallbackPointerPressed(&target, 1, 2));
  EXPECT_FALSE(hvlCallbackKey(nullptr, 1, u'a', 0x41, 0));
  buckets[HVL_CB_KEY % HVL_CALLBACK_CHAINS] = nullptr;  // unregistered: not consumed
  EXPECT_FALSE(hvlCallbackKey(&target, 1, u'a', 0x41, 0));
  JNIEnv* env;
  BOOL attached = TRUE;
  // attached starts TRUE so the check can see getEnv writing FALSE on failure.
  EXPECT_EQ(JNI_ERR, getEnv(&lookup, &env, &attached));
  EXPECT_FALSE(attached);
}

// ---- A VM that attaches the thread but cannot find the callback's class ----------------------

int detached = 0;
// A JNI function table left zeroed except for the two entries the test sets; attach hands out
// lostEnv over it.
JNINativeInterface_ lostFunctions{};
JNIEnv_ lostEnv{&lostFunctions};
jint attachingGetEnv(JavaVM*, void** env, jint) {
  *env = nullptr;
  return JNI_EDETACHED;
}
jint attach(JavaVM*, void** env, void*) {
  *env = &lostEnv;
  return JNI_OK;
}
// Counts detaches so the test can check the thread attached for the dropped event is detached
// exactly once.
jint detach(JavaVM*) {
  ++detached;
  return JNI_OK;
}

TEST(Callbacks, AThreadAttachedForADroppedEventIsDetachedAgain) {
  // FindClass finds nothing, so the callback's class is never found and its method id stays null.
  lostFunctions.FindClass = [](JNIEnv*, const char*) -> jclass { return nullptr; };
  lostFunctions.ExceptionDescribe = [](JNIEnv*) {};
  JNIInvokeInterface_ functions{};
  functions.GetEnv = attachingGetEnv;
  functions.AttachCurrentThread = attach;
  functions.DetachCurrentThread = detach;
  JavaVM vm{&functions};
  CallbackEntry* buckets[HVL_CALLBACK_CHAINS] = {};
  CallbackEntry scroll{"Gone", "scrolled", nullptr, HVL_CB_SCROLL, nullptr};
  buckets[HVL_CB_SCROLL] = &scroll;
  CallbackLookup lookup{buckets, &vm, nullptr, {}};
  Display display{};
  display.callbackLookup = &lookup;
  WidgetHead widget{&display, nullptr, 0, nullptr};
  CallbackTarget target{nullptr, &widget, nullptr};
  detached = 0;
  hvlCallbackScroll(&target, 1, 2);
  EXPECT_EQ(1, detached);
  EXPECT_EQ(nullptr, scroll.methodId);
}

TEST(Callbacks, AWidgetWithoutADisplayTakesItsPeerDirectly) {
  static int released;
  released = 0;
  JNINativeInterface_ functions{};
  functions.NewGlobalRef = [](JNIEnv*, jobject object) -> jobject { return object; };
  functions.DeleteGlobalRef = [](JNIEnv*, jobject) { ++released; };
  JNIEnv_ env{&functions};
  auto* widget = static_cast<WidgetHead*>(hvlAllocate(sizeof(WidgetHead)));
  // Any non-null pointer serves as a peer, since the stubs never look inside it.
  jobject peer = reinterpret_cast<jobject>(&functions);
  // With no display on the widget, SetData takes the peer through NewGlobalRef on the env it is
  // given; the stub returns its argument, so the peer can be compared directly.
  Java_com_zel_hvl_r7tx_OS_Widget_1SetData(&env, nullptr, hvlHandle(widget), peer);
  ASSERT_NE(nullptr, widget->target);
  EXPECT_EQ(peer, widget->target->peer);
  EXPECT_EQ(widget, widget->target->widget);
  Java_com_zel_hvl_r7tx_OS_Widget_1SetData(&env, nullptr, hvlHandle(widget), nullptr);
  EXPECT_EQ(nullptr, widget->target);
  // Clearing the data drops the target and deletes the global reference exactly once.
  EXPECT_EQ(1, released);
  hvlFree(widget);
}

TEST(Frame, ErrorStatesAreReplacedAndCountedRight) {
  ErrorState error{};
  EXPECT_EQ(0, HVL_GetError(nullptr));
  Win32Error_SetError(&error, ERROR_OUTOFMEMORY, u"First");
  // An operating-system error maps to a toolkit code, ERROR_OUTOFMEMORY to -4 here, and the state
  // owns a formatted message.
  EXPECT_EQ(-4, HVL_GetError(&error));
  EXPECT_TRUE(error.ownsMessage);
  Win32Error_SetError(&error, ERROR_ACCESS_DENIED, u"Second");
  EXPECT_EQ(-3, error.code);
  // The second error replaces the first: the given text, "::", then the system's text for the
  // error.
  EXPECT_EQ(u"Second::Access is denied.\r\n", std::u16string(error.message));
  // A negative code is a toolkit code: it is stored unchanged and the message is the given text,
  // not owned.
  Win32Error_SetError(&error, -5, u"Depth");
  EXPECT_EQ(-5, error.code);
  EXPECT_FALSE(error.ownsMessage);
  EXPECT_EQ(u"Depth", std::u16string(error.message));
}

TEST(Frame, LogicalFontsAreFilledFromPointsAndStyle) {
  VorkControl_SetClockScale(1);
  struct Case {
    int size, style;
    LONG height, weight;
    BYTE italic, underline, strike;
  } cases[] = {
      {10, 0, 13, 400, 0, 0, 0}, {8, 2, 10, 700, 0, 0, 0}, {12, 4 | 8 | 16, 16, 400, 1, 1, 1}, {0, 0, 0, 400, 0, 0, 0},
  };
  // Heights in the table are points times 4/3 with the fraction dropped: 10 gives 13, 8 gives 10,
  // 12 gives 16, 0 stays 0; style 2 gives weight 700 and 4 | 8 | 16 sets italic, underline and
  // strike-out.
  for (const Case& c : cases) {
    LOGFONTW font{};
    _Font_FillInFont(&font, c.size, c.style);
    EXPECT_EQ(c.height, font.lfHeight) << c.size;
    EXPECT_EQ(c.weight, font.lfWeight);
    EXPECT_EQ(c.italic, font.lfItalic);
    EXPECT_EQ(c.underline, font.lfUnderline);
    EXPECT_EQ(c.strike, font.lfStrikeOut);
    EXPECT_EQ(DEFAULT_CHARSET, font.lfCharSet);
  }
}

TEST(Frame, RecordsAreZeroedAndFitInAJavaInt) {
  std::vector<void*> records;
  for (size_t size : {1u, 16u, 100u, 4000u}) {
    auto* record = static_cast<unsigned char*>(hvlAllocate(size));
    ASSERT_NE(nullptr, record);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(0, record[i]);
    // Filled with 0xAB so the reuse below shows the record is zeroed on each allocation, not only
    // when the memory is fresh.
    std::memset(record, 0xAB, size);
    EXPECT_EQ(record, hvlRecord<unsigned char>(hvlHandle(record)));
    EXPECT_GT(hvlHandle(record), 0);
    records.push_back(record);
  }
  for (void* r : records) hvlFree(r);
  auto* again = static_cast<unsigned char*>(hvlAllocate(100));  // reused, and zeroed again
  EXPECT_EQ(0, again[50]);
  hvlFree(again);
  EXPECT_EQ(nullptr, convertToJavaString(nullptr, nullptr));
}

TEST(Frame, PointerMovesFarOffOrOnATinyScreenAreSafe) {
  std::free(VorkControl_TakeInputLog());
  ASSERT_EQ(1, VorkControl_SetScreen(240, 320, 16, 96));
  EXPECT_TRUE(Java_com_zel_hvl_eswt_OS_Display_1PostPointerMoveEvent(nullptr, nullptr, 0, 100000, -5));
  ASSERT_EQ(1, VorkControl_SetScreen(1, 1, 16, 96));
  EXPECT_TRUE(Java_com_zel_hvl_eswt_OS_Display_1PostPointerMoveEvent(nullptr, nullptr, 0, 7, 7));
  char* log = VorkControl_TakeInputLog();
  // The logged values are x * 65536 / (width - 1) and y * 65536 / (height - 1), truncated: 100000
  // * 65536 / 239 = 27420502 and -5 * 65536 / 319 = -1027; where width - 1 is 0 the move is logged
  // as 0, 0. Flags 0x8001 are MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE.
  EXPECT_STREQ("mouse dx=27420502 dy=-1027 data=0 flags=0x8001\n"
               "mouse dx=0 dy=0 data=0 flags=0x8001\n", log);
  std::free(log);
  VorkControl_SetScreen(240, 320, 16, 96);
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(0, cursor.x);
}

TEST(Frame, TheKeyTableAnswersTheFirstRow) {
  EXPECT_EQ(0x23, hvlVirtualKeyOfCode(1008));  // End, not Cancel
  EXPECT_EQ(0x0D, hvlVirtualKeyOfCode(1082));
  EXPECT_EQ(1002, hvlCodeOfVirtualKey(0x0D));  // Enter, not keypad Enter
  EXPECT_EQ(1037, hvlCodeOfVirtualKey(0x7E));
  EXPECT_EQ(0, hvlVirtualKeyOfCode(0x41));
  EXPECT_EQ(0, hvlCodeOfVirtualKey(0x6C));
}

}  // namespace

namespace {

int disposed = 0;

TEST(Frame, DisposingAWidgetClearsItsTargetFirst) {
  auto* widget = static_cast<WidgetHead*>(hvlAllocate(sizeof(WidgetHead)));
  static CallbackTarget target{};
  widget->target = &target;
  // The hook checks that the widget's target is already null when it runs, so Widget_Dispose
  // clears it before calling dispose.
  widget->dispose = [](void* record) {
    EXPECT_EQ(nullptr, static_cast<WidgetHead*>(record)->target);
    ++disposed;
  };
  Java_com_zel_hvl_r7tx_OS_Widget_1Dispose(nullptr, nullptr, hvlHandle(widget));
  EXPECT_EQ(1, disposed);
}

}  // namespace
