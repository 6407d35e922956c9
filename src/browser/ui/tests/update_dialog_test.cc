/*
 * Drives the real update and confirmation dialogs under Qt's offscreen platform and checks their
 * answers, their reports and how skins are applied. Tests that need a window first pack a skin
 * archive into a temporary folder, then show a dialog whose modal loop blocks the test while
 * Driver acts on the windows from a timer inside that loop. Run joins the two and fails if steps
 * remain. Recorder collects reports in the fixture, so a test that loops over cases has to clear
 * records_ between them.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dui/paint_manager.h"
#include "src/browser/ui/check_dialog.h"
#include "src/browser/ui/confirm_dialog.h"
#include "testing/support/skin_archive_builder.h"
#include "testing/support/temp_folder.h"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its caches for the life of the process; they are not this
// tree's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

namespace ui {
namespace {

// Builds the application once and never deletes it. The platform variable has to be set before
// construction, and argc and argv are static because QApplication keeps referring to them for its
// lifetime.
QApplication* Application() {
  static QApplication* application = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "update_dialog_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return application;
}

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(SKIN_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A form of the shipped check dialog with |name|'s control removed, or its
// "userdata" replaced.
std::string CheckForm(const std::string& without = "", const char* tip_user_data = nullptr) {
  std::string form = ReadSource("framework_check_dialog.xml");
  if (!without.empty()) {
    size_t start = form.find("<widget class=\"");
    while (start != std::string::npos) {
      size_t end = form.find("</widget>", start);
      // The name counts only when it stands before the tag's closing bracket, that is, in the
      // opening tag itself; otherwise a parent would match through the name of a child.
      if (form.find("name=\"" + without + "\"", start) < form.find('>', start)) {
        // The 9 is the length of the closing tag. The cut ends at the first closing tag after the
        // start, so it suits controls that contain no other widget.
        form.erase(start, end + 9 - start);
        break;
      }
      start = form.find("<widget class=\"", start + 1);
    }
  }
  // Null keeps the shipped 360, an empty string removes the property, and other text replaces the
  // value.
  if (tip_user_data) {
    // This has to match the shipped form character for character: if it is not found, the position
    // is npos and replace throws std::out_of_range.
    const std::string old = "<property name=\"userdata\" stdset=\"0\"><string>360</string></property>";
    size_t at = form.find(old);
    std::string replacement =
        *tip_user_data ? "<property name=\"userdata\" stdset=\"0\"><string>" +
                             std::string(tip_user_data) + "</string></property>"
                       : std::string();
    form.replace(at, old.size(), replacement);
  }
  return form;
}

struct Record {
  int sys_code;
  std::string code;
  std::string desc;
};

// Steps run against the visible top-level windows while the dialogs' modal
// loops spin. Each waits (bounded) for its window, then acts.
class Driver {
 public:
  struct Step {
    std::string window_class;
    std::function<void(QWidget* window)> action;
  };

  // Looks for a window every 5 ms and gives all steps together 20 seconds. The callback uses this
  // object, and the timer is a member, so both end together.
  explicit Driver(std::vector<Step> steps) : steps_(std::move(steps)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start();
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  }

  // True once the last step has been handed out, which happens just before its action runs.
  bool finished() const { return next_ == steps_.size(); }

 private:
  void Tick() {
    if (std::chrono::steady_clock::now() > deadline_) {
      ADD_FAILURE() << "step " << next_ << " never found its window";
      timer_.stop();
      // Rejecting the open dialogs ends their modal loops, so a step whose window never shows
      // fails the test instead of hanging it.
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (QDialog* dialog = qobject_cast<QDialog*>(widget))
          dialog->reject();
      return;
    }
    if (finished()) {
      timer_.stop();
      return;
    }
    QWidget* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      // Windows are told apart by title, which has to equal the dialog's class name, such as
      // check_dialog.
      if (widget->isVisible() &&
          widget->windowTitle().toStdString() == steps_[next_].window_class)
        window = widget;
    }
    if (window == nullptr)
      return;
    // Acted on outside this tick: an action that opens a nested modal loop
    // would otherwise hold the timer, which Qt never fires re-entrantly.
    Step step = steps_[next_++];
    QTimer::singleShot(0, [step, window] { step.action(window); });
  }

  std::vector<Step> steps_;
  size_t next_ = 0;
  QTimer timer_;
  std::chrono::steady_clock::time_point deadline_;
};

std::function<void(QWidget*)> Click(const char* name) {
  return [name](QWidget* window) {
    auto* button = window->findChild<QAbstractButton*>(name);
    ASSERT_NE(nullptr, button) << name;
    button->click();
  };
}

class UpdateDialogTest : public ::testing::Test {
 protected:
  // The instance path is where PrepareDialogSkins looks for skin.dat, so each test reads the
  // archive in its own folder. The application must exist before any widget.
  void SetUp() override {
    Application();
    platform::dui::PaintManager::SetInstancePath(folder_.path());
  }

  void Pack(const std::string& check_form) {
    ASSERT_FALSE(zarn_testing::BuildSkinArchive(CMAKE_PROGRAM, folder_.path(),
                                           {{"framework_check_dialog.xml", check_form},
                                            {"framework_confirm_dialog.xml",
                                             ReadSource("framework_confirm_dialog.xml")}})
                     .empty());
  }

  // Shows the dialog with |steps| driving it; returns Show's result.
  int Run(CheckDialog* dialog, bool forced, std::vector<Driver::Step> steps,
          bool package_exist = false) {
    Driver driver(std::move(steps));
    int result = dialog->Show(nullptr, "line one\nline two", "2.3.4.5", "2.3.4.5", forced,
                              package_exist, true, false);
    EXPECT_TRUE(driver.finished());
    return result;
  }

  // The lambda appends to the fixture's records_, so the fixture has to outlive the dialog that
  // holds it.
  UpgradeCheckReporter Recorder() {
    return [this](int sys_code, const std::string& code, const std::string& desc) {
      records_.push_back({sys_code, code, desc});
    };
  }

  std::vector<std::string> Codes() const {
    std::vector<std::string> codes;
    for (const Record& record : records_)
      codes.push_back(record.code);
    return codes;
  }

  zarn_testing::TempFolder folder_;
  std::vector<Record> records_;
};

TEST_F(UpdateDialogTest, ClickSequencesDecideUpgradeQuitAndReports) {
  Pack(CheckForm());
  using Steps = std::vector<Driver::Step>;
  bool cover_shown = false;
  auto check_cover = [&cover_shown](QWidget* confirm) {
    // The confirmation's parent belongs to the update dialog, where the cover sits. isHidden reads
    // the control's own state rather than whether it can be seen on screen.
    QWidget* check = confirm->parentWidget()->window();
    cover_shown = !check->findChild<QWidget*>("cover")->isHidden();
  };
  struct Case {
    const char* label;
    bool forced;
    Steps steps;
    bool upgrade;
    bool quit;
    std::vector<std::string> codes;
    bool confirm_seen;
  };
  // A declined confirmation adds no record: in the fifth case cancel is refused, the dialog stays,
  // and OK then gives the single code u_close. Two steps in a row for confirm_dialog use the same
  // window, since check_cover leaves it open.
  const Case kCases[] = {
      {"ok", false, Steps{{"check_dialog", Click("okbutton")}}, true, false, {"u_close"}, false},
      {"cancel, not forced", false, Steps{{"check_dialog", Click("cancelbutton")}}, false, false,
       {"u_cancel"}, false},
      {"close, confirmed", false,
       Steps{{"check_dialog", Click("closebutton")},
             {"confirm_dialog", check_cover},
             {"confirm_dialog", Click("okbutton")}},
       false, true, {"u_cancel"}, true},
      {"forced cancel, confirmed", true,
       Steps{{"check_dialog", Click("cancelbutton")},
             {"confirm_dialog", check_cover},
             {"confirm_dialog", Click("okbutton")}},
       false, true, {"u_cancel"}, true},
      {"forced cancel, not confirmed, then ok", true,
       Steps{{"check_dialog", Click("cancelbutton")},
             {"confirm_dialog", check_cover},
             {"confirm_dialog", Click("cancelbutton")},
             {"check_dialog", Click("okbutton")}},
       true, false, {"u_close"}, true},
      {"close, confirmation closed, then cancel", false,
       Steps{{"check_dialog", Click("closebutton")},
             {"confirm_dialog", check_cover},
             {"confirm_dialog", Click("closebutton")},
             {"check_dialog", Click("cancelbutton")}},
       false, false, {"u_cancel"}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    records_.clear();
    cover_shown = false;
    // A new dialog for each case, because the answer fields are set to false only at construction.
    CheckDialog dialog("Demo classroom", Recorder());
    std::string cancel_text;
    Steps steps = c.steps;
    // Put in front so that the label is read before a click can close the dialog.
    steps.insert(steps.begin(), {"check_dialog", [&cancel_text](QWidget* window) {
                                   cancel_text = window->findChild<QAbstractButton*>(
                                       "cancelbutton")->text().toStdString();
                                 }});
    ASSERT_EQ(platform::dui::kWindowOk, Run(&dialog, c.forced, steps));
    EXPECT_EQ(c.upgrade, dialog.upgrade_chosen());
    EXPECT_EQ(c.quit, dialog.quit_confirmed());
    EXPECT_EQ(c.codes, Codes());
    EXPECT_EQ(c.confirm_seen, cover_shown);
    EXPECT_EQ(c.forced ? "退出软件" : "Cancel", cancel_text);
    for (const Record& record : records_)
      EXPECT_EQ("", record.desc);
  }
}

// Every case after the first changes one thing in the shipped form and checks that the remaining
// controls are still filled.
TEST_F(UpdateDialogTest, SkinsFillWhatTheyHaveAndSkipWhatTheyLack) {
  struct Case {
    const char* label;
    std::string without;
    const char* user_data;
    std::string version_text;  // "" when the control is absent
    std::string title_text;
    int twips;  // 0: no spacing applied
  };
  // Without updateversion the title is emptied and no spacing is set, so that row expects blanks
  // and 0. Removed user data and "abc" both end at the default 480.
  const Case kCases[] = {
      {"whole skin", "", nullptr, "Demo classroom V2.3.4.5", "Update", 360},
      {"no updateversion", "updateversion", nullptr, "", "", 0},
      {"no cover", "cover", nullptr, "Demo classroom V2.3.4.5", "Update", 360},
      {"no DownloadedTip", "DownloadedTip", nullptr, "Demo classroom V2.3.4.5",
       "Update", 360},
      {"no user data", "", "", "Demo classroom V2.3.4.5", "Update", 480},
      {"user data 300", "", "300", "Demo classroom V2.3.4.5", "Update", 300},
      {"user data abc", "", "abc", "Demo classroom V2.3.4.5", "Update", 480},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Pack(CheckForm(c.without, c.user_data));
    records_.clear();
    CheckDialog dialog("Demo classroom", Recorder());
    std::string version_text, title_text, notes;
    double line_height = -1;
    double dpi = 0;
    bool downloaded_visible = false;
    bool ok_focused = false;
    Run(&dialog, false,
        {{"check_dialog",
          [&](QWidget* window) {
            // One case removes this label, so it may be null; the title and the notes are in every
            // form used here.
            if (auto* version = window->findChild<QLabel*>("updateversion"))
              version_text = version->text().toStdString();
            title_text = window->findChild<QLabel*>("titlelabel")->text().toStdString();
            auto* tip = window->findChild<QTextEdit*>("tipedit");
            notes = tip->toPlainText().toStdString();
            QTextBlockFormat format = tip->document()->lastBlock().blockFormat();
            // A block without a fixed height reads as 0, the value expected when no spacing was
            // applied.
            line_height = format.lineHeightType() == QTextBlockFormat::FixedHeight
                              ? format.lineHeight()
                              : 0;
            dpi = tip->logicalDpiY();
            if (auto* downloaded = window->findChild<QWidget*>("DownloadedTip"))
              downloaded_visible = !downloaded->isHidden();
            QWidget* ok = window->findChild<QWidget*>("okbutton");
            // hasFocus is true only in the active window, so focusWidget is accepted as well: it
            // names the child that gets the focus when the window is active.
            ok_focused = ok->hasFocus() || window->focusWidget() == ok;
          }},
         {"check_dialog", Click("okbutton")}},
        /*package_exist=*/true);
    EXPECT_EQ(c.version_text, version_text);
    EXPECT_EQ(c.title_text, title_text);
    EXPECT_EQ("line one\nline two", notes);
    // Twenty twips make a point and 72 points an inch: 360 twips are 18 points, which at 96 dpi is
    // 24 pixels.
    EXPECT_DOUBLE_EQ(c.twips ? c.twips / 20.0 * dpi / 72.0 : 0.0, line_height);
    EXPECT_EQ(c.without != "DownloadedTip", downloaded_visible);
    EXPECT_TRUE(ok_focused);
    EXPECT_EQ(std::vector<std::string>{"u_close"}, Codes());
  }
  // Twips from user data.
  EXPECT_EQ(480, CheckDialog::LineSpacingFromUserData("-5"));
  EXPECT_EQ(480, CheckDialog::LineSpacingFromUserData("99999999999"));
  EXPECT_EQ(240, CheckDialog::LineSpacingFromUserData("240"));
}

TEST_F(UpdateDialogTest, EscapeCloseRequestAndCaptionDoubleClick) {
  Pack(CheckForm());
  auto escape = [](QWidget* window) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
  };
  auto close_request = [](QWidget* window) { window->close(); };
  // Neither Escape nor a close request goes through the button branches of Notify, so both answers
  // stay false and no record is made.
  for (const auto& ending : {std::function<void(QWidget*)>(escape),
                             std::function<void(QWidget*)>(close_request)}) {
    records_.clear();
    CheckDialog dialog("Demo classroom", Recorder());
    ASSERT_EQ(platform::dui::kWindowOk, Run(&dialog, true, {{"check_dialog", ending}}));
    EXPECT_FALSE(dialog.upgrade_chosen());
    EXPECT_FALSE(dialog.quit_confirmed());
    EXPECT_TRUE(records_.empty());
  }

  CheckDialog dialog("Demo classroom", Recorder());
  QRect before, after;
  bool maximized = true;
  Run(&dialog, false,
      {{"check_dialog",
        [&](QWidget* window) {
          before = window->geometry();
          QPoint caption(100, 10);
          QMouseEvent press(QEvent::MouseButtonPress, caption, Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
          QMouseEvent release(QEvent::MouseButtonRelease, caption, Qt::LeftButton,
                              Qt::NoButton, Qt::NoModifier);
          QMouseEvent twice(QEvent::MouseButtonDblClick, caption, Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
          // A real double-click reaches a widget as press, release, double-click, release, so the
          // same sequence is sent.
          QApplication::sendEvent(window, &press);
          QApplication::sendEvent(window, &release);
          QApplication::sendEvent(window, &twice);
          QApplication::sendEvent(window, &release);
        }},
       {"check_dialog",
        [&](QWidget* window) {
          // Read in a later step, after a resize caused by the double-click would have taken
          // effect.
          after = window->geometry();
          maximized = window->isMaximized();
          window->findChild<QAbstractButton*>("okbutton")->click();
        }}});
  EXPECT_EQ(before, after);
  EXPECT_FALSE(maximized);
}

// No archive is packed here, so building the window fails and Show returns before ShowModal. That
// is why no driver is needed.
TEST_F(UpdateDialogTest, MissingSkinArchiveShowsNothing) {
  CheckDialog dialog("Demo classroom", Recorder());
  EXPECT_NE(platform::dui::kWindowOk,
            dialog.Show(nullptr, "notes", "1.0", "1.0", false, false, true, false));
  EXPECT_FALSE(dialog.upgrade_chosen());
  EXPECT_TRUE(records_.empty());
}

}  // namespace
}  // namespace ui
