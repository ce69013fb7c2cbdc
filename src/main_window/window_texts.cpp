/*
 * Defines the shared window texts; Sjis converts the Japanese ones during static initialisation.
 */
#include "main_window/window_texts.h"

#include "platform/sjis.h"

const std::string kAppTitle = "Sarakiyo";
const std::string kStartCheckCaption = Sjis("チェック開始");
const std::string kStopCheckCaption = Sjis("チェック停止");
const std::string kQuitCaption = Sjis("終了");
