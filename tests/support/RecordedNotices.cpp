#include "RecordedNotices.h"

void RecordedNotices::Show(const std::string& title, const std::string& text) { shown.push_back(Notice{title, text}); }
