#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QColor>
#include <QFont>
#include <QString>
#include <QUrl>

class QWidget;

// The side views beside the main window's pages: the my-games view, the left panel, the
// download list, the account group manager and the account history.
class ISideViews
{
public:
    virtual ~ISideViews() = default;
    // Puts the my-games view into the container of the fixed tab "我的游戏".
    virtual void ShowMyGames(QWidget* container) = 0;
    // 1: the my-games mode, 2: the game-centre mode.
    virtual void SetLeftPanelMode(int mode) = 0;
    virtual void SetLeftPanelVisible(bool visible) = 0;
    virtual void ShowDownloadList() = 0;
    virtual void ShowGroupManager() = 0;
    virtual void ReloadAccountData() = 0;
    virtual bool MyGamesEmpty() const = 0;
};

// One entry of the advertising ticker.
struct TAdLink
{
    QString Text;
    QString Link;
    QColor Colour;
    QFont::Style Style = QFont::StyleNormal;
    bool Bold = false;
};

// The advertising links the ticker shows in turn.
class IAdLinks
{
public:
    virtual ~IAdLinks() = default;
    virtual int Count() const = 0;
    virtual TAdLink Entry(int index) const = 0;
    virtual void Refresh() = 0;
};

// A catalogue game's introduction and its controls, as the game bar's "操作提示" shows them.
struct TGameIntro
{
    QString Infors;
    QString Tips;
};

// What the main window asks of parts of the program that come with their own work (side
// views, tray, upgrade, ads, transfers). The global manager sets those that exist; an
// absent one hides its entry or control, and the window says so once in the log.
struct TMainWindowHooks
{
    ISideViews* SideViews = nullptr;
    IAdLinks* AdLinks = nullptr;
    // Whether a tray icon is there to bring the window back; without one, every hide to
    // the tray minimises instead.
    std::function<bool()> TrayPresent;
    // "在线升级": a check with the user's interaction.
    std::function<void()> UpgradeCheck;
    // A portal page of a game closes: its download stops.
    std::function<void(std::int64_t gameId)> StopGameDownload;
    // The window went to the tray: the transfers in waiting states stop.
    std::function<void()> HiddenToTray;
    std::function<void(int down, int up)> TransferLimitsChanged;
    // The periodic progress of the selected portal page's downloads.
    std::function<QString()> DownloadProgress;
    // The catalogue's introduction of a game; none for a game not in the catalogue.
    std::function<std::optional<TGameIntro>(std::int64_t gameId)> GameIntro;
    // The registration page of the operation strip (kind 1) for a web game's page; an
    // invalid address when there is none.
    std::function<QUrl(std::int64_t pageId, std::int64_t gameId, int button)> RegistrationUrl;
};
