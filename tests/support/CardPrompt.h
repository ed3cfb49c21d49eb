// The card prompt's field line as the service sends it to the tray ("name=caption=length"), and its caption:
// the one copy of these texts for the tests of the service, the tray and the records that carry them.
#pragma once

inline constexpr const char* kCardPromptCaption = "Swipe -or- Manually Enter Card";
inline constexpr const char* kCardPromptLine = "CardNumber=Swipe -or- Manually Enter Card=32";
