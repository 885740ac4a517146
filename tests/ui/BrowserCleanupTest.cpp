#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

#include "hosting/IEHelper.h"
#include "hosting/Vantor.h"
#include "support/LogProbe.h"
#include "support/TempFolder.h"
#include "support/qt/QtTestLoop.h"
#include "ui/BalloonTips.h"
#include "ui/BrowserCleanup.h"
#include "ui/UiTestApplication.h"
#include "ui/fmBottom.h"

namespace fs = std::filesystem;

namespace
{
// A window with a game bar at its bottom, and the cleanup that the bar's button drives: the
// library binding is made on the first press, as the program makes it.
class BrowserCleanupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureQtApplication();
        m_settings.Library = ZENLA_TESSIK_LIBRARY;
        m_settings.TempFolder = m_folder / "tmp";
        m_settings.StartTime = 1;
        m_settings.DnsProgram = Script("flush-slow", "sleep 0.3; exit 0").string();
        m_settings.ClearPortal = [](std::uint32_t, QString&) { return true; };
        m_window = std::make_unique<QWidget>();
        m_window->resize(680, 300);
        m_bar = new TfmBottom(m_window.get(), QStringLiteral("fmGameBottom"), nullptr);
        m_bar->setGeometry(0, 300 - TfmBottom::kHeight, 680, TfmBottom::kHeight);
        m_window->show();
        m_cleanup = std::make_unique<TBrowserCleanup>(
            [this]() -> TIEHelper&
            {
                ++m_made;
                m_helper.emplace(m_settings);
                return *m_helper;
            });
        QObject::connect(m_cleanup.get(), &TBrowserCleanup::OnFinished,
                         [this](const QString& text) { m_finished.push_back(text); });
    }

    void TearDown() override
    {
        CloseBalloonTip();
        m_cleanup.reset();
        m_helper.reset(); // joins the library's threads
        m_window.reset();
        RunQtFor(20);
    }

    fs::path Script(const std::string& name, const std::string& body)
    {
        const fs::path file = m_folder.Write(name, "#!/bin/sh\n" + body + "\n");
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }

    bool WaitFinished(std::size_t count) const
    {
        return RunQtUntil([&] { return m_finished.size() >= count; }, 20000);
    }

    TTempFolder m_folder;
    TIEHelper::TSettings m_settings;
    std::optional<TIEHelper> m_helper;
    int m_made = 0;
    std::unique_ptr<QWidget> m_window;
    TfmBottom* m_bar = nullptr;
    std::unique_ptr<TBrowserCleanup> m_cleanup;
    std::vector<QString> m_finished;
};
} // namespace

TEST_F(BrowserCleanupTest, APressStartsOneCleanupWithItsBalloonAndEndsInTheBox)
{
    EXPECT_EQ(m_made, 0); // made on the first press, not before
    ASSERT_EQ(m_cleanup->Request(m_bar), TBrowserCleanup::TRequest::Started);
    EXPECT_EQ(m_made, 1);

    // The waiting balloon at the middle of the button's top edge, until the end.
    TBalloonTips* tip = CurrentBalloonTip();
    ASSERT_NE(tip, nullptr);
    const TBalloonParams& params = tip->Params();
    EXPECT_EQ(params.Text, QStringLiteral("正在清理中, 请稍候..."));
    const QWidget* button = m_bar->btnClear();
    EXPECT_EQ(params.Point, button->mapToGlobal(QPoint(button->width() / 2, 0)));
    EXPECT_EQ(params.Anchor, m_window.get());
    EXPECT_FALSE(params.CloseButton);
    EXPECT_EQ(params.TextWidth, 280);
    EXPECT_LE(params.AutoCloseMs, 0);
    EXPECT_EQ(params.AnchorFlags, 12);
    EXPECT_EQ(params.Pointer, 1);
    EXPECT_TRUE(params.Title.isEmpty());

    // A press while it runs is ignored: no new balloon, no second end.
    EXPECT_EQ(m_cleanup->Request(m_bar), TBrowserCleanup::TRequest::Ignored);
    EXPECT_EQ(CurrentBalloonTip(), tip);

    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(CurrentBalloonTip(), nullptr);
    QMessageBox* box = m_cleanup->FinishedBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("完成提示"));
    EXPECT_EQ(box->text(), QStringLiteral("清理完毕！"));
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->parentWidget(), m_window.get());
    RunQtFor(300);
    EXPECT_EQ(m_finished.size(), 1u);

    // The next press runs again with the same binding and replaces the box.
    ASSERT_EQ(m_cleanup->Request(m_bar), TBrowserCleanup::TRequest::Started);
    ASSERT_TRUE(WaitFinished(2));
    EXPECT_EQ(m_made, 1);
    const auto windows = QApplication::topLevelWidgets();
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                            [](QWidget* w) { return w->objectName() == "cleanupFinished" && w->isVisible(); }),
              1);
}

// A step that fails is no success: the box names each failed step with its reason.
TEST_F(BrowserCleanupTest, TheBoxListsTheFailedStepsAndABalloonShownSinceStays)
{
    m_settings.DnsProgram = Script("flush-refused", "sleep 0.3; echo 'resolver not running' >&2; exit 1").string();
    ASSERT_EQ(m_cleanup->Request(m_bar), TBrowserCleanup::TRequest::Started);
    // Another balloon (a screenshot's) replaces the waiting one before the end.
    TBalloonParams other;
    other.Text = QStringLiteral("保存至: /tmp/x.png");
    TBalloonTips* shot = ShowBalloonTip(other);
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(CurrentBalloonTip(), shot);
    const QString text = m_cleanup->FinishedBox()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("以下项目未能完成："))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("DNS 缓存：resolver not running"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("临时文件"))) << text.toStdString();
    EXPECT_EQ(m_finished, std::vector<QString>{text});
}

// Without the library: a balloon that closes itself says so, the reason is logged once and
// nothing waits.
TEST_F(BrowserCleanupTest, WithoutTheLibraryABalloonSaysSoAndClosesItself)
{
    FreshLog();
    m_settings.Library = m_folder / "libTessik.so";
    for (int press = 0; press < 2; ++press)
    {
        ASSERT_EQ(m_cleanup->Request(m_bar), TBrowserCleanup::TRequest::Unavailable);
        TBalloonTips* tip = CurrentBalloonTip();
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->Params().Text, TBrowserCleanup::UnavailableText());
        EXPECT_GT(tip->Params().AutoCloseMs, 0);
        EXPECT_EQ(tip->Params().Anchor, m_window.get());
    }
    EXPECT_EQ(m_made, 1);
    EXPECT_EQ(LogCount({"not available", "libTessik.so"}), 1);
    ASSERT_TRUE(RunQtUntil([] { return CurrentBalloonTip() == nullptr; }, TBrowserCleanup::kUnavailableCloseMs + 2000));
    EXPECT_EQ(m_cleanup->FinishedBox(), nullptr);
    EXPECT_TRUE(m_finished.empty());
}
