#pragma once
// Shift_JIS <-> QString, only where a text enters or leaves a widget.
#include <QString>
#include <string>

#include "platform/sjis.h"

inline QString ToQString(const std::string& sjis)
{
    return QString::fromStdString(SjisToUtf8(sjis));
}

inline std::string FromQString(const QString& text)
{
    return Utf8ToSjis(text.toStdString());
}
