/*
 * Keeps a page's host or frame and takes the page's kind from whichever was set last, asserting
 * that the two are never held together.
 */
#include "ui/PageObj.h"

#include "common/QbExceptionLog.h"
#include "ui/OperateTip.h"
#include "web/fmWeb.h"

namespace
{
void CheckOneKind(bool host, bool frame)
{
    QbAssert(!(host && frame), "Assertion failure (ufrmMain): a page holds a game host or a web frame, not both");
}
} // namespace

TPageObj::~TPageObj()
{
    // The strip is deferred like the frame. QPointer leaves it null if Qt has already deleted it.
    DropFrame();
    if (m_strip)
        m_strip->deleteLater();
}

void TPageObj::SetHost(TVantor* host)
{
    // The check runs before storing, so clearing with nullptr always passes.
    CheckOneKind(host != nullptr, m_frame != nullptr);
    m_host = host;
    if (host)
        m_kind = host->Kind() == TGameKind::Flash ? TPageKind::FlashGame : TPageKind::WebGame;
}

void TPageObj::SetFrame(TfmWeb* frame)
{
    CheckOneKind(m_host != nullptr, frame != nullptr);
    m_frame = frame;
    if (frame)
        m_kind = TPageKind::Page;
}

void TPageObj::DropFrame()
{
    // Deleted later: the frame may be the sender of the call that closes its page.
    if (m_frame)
        m_frame->deleteLater();
    m_frame = nullptr;
}

TVantor* TPageObj::TakeHost()
{
    TVantor* host = m_host;
    m_host = nullptr;
    return host;
}
