#pragma once

#include <cstdint>

#include <QPointer>

#include "hosting/Vantor.h"
#include "ui/OperateTip.h"

class TfmWeb;

// What a page tab shows.
enum class TPageKind
{
    Page,      // a portal page in a browser frame
    WebGame,   // a web game's host
    FlashGame, // a Flash game's host
};

// Fixed page ids and the source of the others: a game's tab and its portal page use the
// game id; pages without a game get fresh negative ids.
namespace PageIds
{
constexpr std::int64_t kLogin = -5;
constexpr std::int64_t kSmallGames = -6;
constexpr std::int64_t kActivation = -7;
constexpr std::int64_t kNews = -8;
} // namespace PageIds

// Hands out the ids of pages without a game: -21, -22, ... (the counter starts at -20 and
// is decremented before use), never one of the fixed ids.
class TPageIdSource final
{
public:
    std::int64_t Next() { return --m_counter; }

private:
    std::int64_t m_counter = -20;
};

// One page of the main window's page tabs: a running game's host or a portal page's
// browser frame, never both. The frame belongs to the page; the host to the host manager.
class TPageObj final
{
public:
    TPageObj(std::int64_t pageId, std::int64_t openingTickMs) : m_pageId(pageId), m_openingTick(openingTickMs) {}
    ~TPageObj();
    TPageObj(const TPageObj&) = delete;
    TPageObj& operator=(const TPageObj&) = delete;

    std::int64_t PageId() const { return m_pageId; }
    TVantor* Host() const { return m_host; }
    TfmWeb* Frame() const { return m_frame; }
    // Each asserts ("Assertion failure") when the page would hold a host and a frame.
    void SetHost(TVantor* host);
    void SetFrame(TfmWeb* frame);
    // Frees the frame (the page shows nothing until it gets another).
    void DropFrame();
    // Forgets the host; the caller removes it from the host manager.
    TVantor* TakeHost();
    // The kind of the host or frame given last; a game page stays a game page after its
    // host has gone.
    TPageKind Kind() const { return m_kind; }
    // The operation strip over a web game, created on first use and freed with the page.
    TfmOperateTip* Strip() const { return m_strip; }
    void SetStrip(TfmOperateTip* strip) { m_strip = strip; }

    bool SplitterCollapsed = false;
    bool CaptionFollowsTitle = false;
    int ReminderCount = 0;
    std::int64_t OpeningTick() const { return m_openingTick; }

private:
    std::int64_t m_pageId;
    std::int64_t m_openingTick;
    QPointer<TVantor> m_host;
    QPointer<TfmWeb> m_frame;
    QPointer<TfmOperateTip> m_strip;
    TPageKind m_kind = TPageKind::Page;
};
