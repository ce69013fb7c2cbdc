#pragma once
// The window's texts as Shift_JIS.
#include <string>

extern const std::string kAppTitle;           // "Sarakiyo"
extern const std::string kStartCheckCaption;  // "チェック開始"
extern const std::string kStopCheckCaption;   // "チェック停止"
extern const std::string kQuitCaption;        // "終了"
