// SPDX-License-Identifier: MIT
#include "line/shown_text.h"

#include <QList>
#include <QStringDecoder>

namespace {

// The length of the UTF-8 sequence that `lead` starts; 0 for a byte that starts none.
int sequenceLength(uchar lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

} // namespace

bool isShownCharacter(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return QChar::isPrint(c) && category != QChar::Separator_Line &&
           category != QChar::Separator_Paragraph;
}

QString printableText(QByteArray bytes, bool cutOff)
{
    if (cutOff) {
        for (qsizetype i = bytes.size() - 1; i >= 0 && i >= bytes.size() - 4; --i) {
            const uchar c = uchar(bytes.at(i));
            if ((c & 0xc0) == 0x80)
                continue;
            if (sequenceLength(c) > bytes.size() - i)
                bytes.truncate(i);
            break;
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    QList<uint> kept;
    kept.reserve(decoded.size());
    for (const uint c : decoded.toUcs4())
        if (isShownCharacter(char32_t(c)))
            kept.append(c);
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size())
        .trimmed();
}
