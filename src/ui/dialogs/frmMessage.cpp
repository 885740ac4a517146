/*
 * Builds a message dialog. The constructor wraps the text into at most six lines, one label each,
 * sizes the window to the line count, and puts the two buttons at the bottom right. Ask runs the
 * dialog modally and maps Accepted to true.
 */
#include "ui/dialogs/frmMessage.h"

#include <QFontMetrics>

#include "skin/LumButton.h"
#include "skin/LumLabel.h"

namespace
{
constexpr int kWidth = 320;
constexpr int kTextTop = 14;
constexpr int kLineHeight = 20;
constexpr int kMaxLines = 6;
} // namespace

TfrmMessage::TfrmMessage(QWidget* owner, TSkinManager* skins, const QString& caption, const QString& text,
                         TButtons buttons)
    : TLumDialog(owner, skins, QStringLiteral("frmMessage"), caption, {kWidth, 114}), m_text(text)
{
    // One label per line, wrapped at the dialog's width, so that long questions stay legible.
    QStringList lines;
    // Widths are measured with the dialog's font at construction time.
    const QFontMetrics metrics(font());
    for (const QString& paragraph : text.split(QLatin1Char('\n')))
    {
        QString line;
        for (const QChar c : paragraph)
        {
            // Wrapping is per character: a line breaks when the next character would pass 272
            // pixels (320 minus margins). The isEmpty test makes every line take at least one
            // character, even one wider than the limit.
            if (metrics.horizontalAdvance(line + c) > kWidth - 48 && !line.isEmpty())
            {
                lines << line;
                line.clear();
            }
            line += c;
        }
        // The rest of each paragraph is added even when empty, so a blank line in the text keeps
        // its row.
        lines << line;
    }
    // Lines past the sixth are dropped without any mark.
    while (lines.size() > kMaxLines)
        lines.removeLast();
    // Example: two lines give 14 + 2*20 + 56 = 110 pixels; the last 56 hold the margin and the
    // buttons placed at height - 40.
    const int height = kTextTop + int(lines.size()) * kLineHeight + 56;
    resize(kWidth, height);
    for (int i = 0; i < lines.size(); ++i)
    {
        auto* label = Make<TLumLabel>(this, i == 0 ? "lblText" : "lblTextMore",
                                      QRect(24, kTextTop + i * kLineHeight, kWidth - 48, kLineHeight));
        label->SetCaption(lines[i]);
    }
    const bool yesNo = buttons == TButtons::YesNo;
    // The buttons are 28 high and 12 pixels above the bottom: OK at x 116 and the second button at
    // x 212, each 88 wide.
    auto* accept = Make<TLumButton>(this, "btnOk", QRect(kWidth - 204, height - 40, 88, 28));
    accept->SetStyleName(QStringLiteral("Primary"));
    accept->SetCaption(yesNo ? QStringLiteral("是") : QStringLiteral("确定"));
    auto* refuse = Make<TLumButton>(this, "btnCancel", QRect(kWidth - 108, height - 40, 88, 28));
    refuse->SetCaption(yesNo ? QStringLiteral("否") : QStringLiteral("取消"));
    connect(accept, &TLumButton::OnClick, this, &QDialog::accept);
    connect(refuse, &TLumButton::OnClick, this, &QDialog::reject);
    ApplySkin();
}

bool TfrmMessage::Ask(QWidget* owner, TSkinManager* skins, const QString& caption, const QString& text,
                      TButtons buttons)
{
    TfrmMessage question(owner, skins, caption, text, buttons);
    return question.exec() == QDialog::Accepted;
}
