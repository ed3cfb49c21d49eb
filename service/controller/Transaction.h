// The transaction under way: where its result goes (the invoke request's or the foreground window's
// target), the card as the prompts built it, and the line lists exchanged with the tray's prompts. One of
// the controller's private parts (its states use these fields as their own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/_VuqControlBuf.h"
#include "core/_VuqTrackHandler.h"

class XTransaction {
public:
    static constexpr std::size_t kMaxMessageLines = 20;

    // Appends a line to FMessages, which keeps only its last kMaxMessageLines lines, so a gateway that stays
    // away for hours does not grow the next message without end.
    void AddMessage(const std::string& Line);

    ZVuqTrackHandler FTrack;
    std::int32_t InvokeTarget = 0;
    std::int32_t InvokeFlags = 0;
    std::int32_t ForegroundTarget = 0;
    std::string InjectData;
    std::int32_t FInjectTarget = 0;
    bool FTrackForwarded = false;
    bool FKeyedBlock = false;

    // The card record the prompts built for STORE: TrackInfo, CVV2Indicator, CVV2Code, StreetAddress, ZipCode.
    // It lives here, never in the swipe mailbox, so a later swipe cannot replace it; emptied on every Ready step.
    ZVuqControlBuf FCardRecord;

    // Prompt lists.
    std::vector<std::string> FButtons, FFields, FControls, FResponses, FMessages, FActivities;
};
