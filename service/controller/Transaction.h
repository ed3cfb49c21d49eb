// The transaction under way: where its result goes (the invoke request's or the foreground window's
// target), the card as the prompts built it, what is to be typed into the target, and the line lists
// exchanged with the tray's prompts (the prompt record is built from them here). The controller's
// collaborator (FTransaction): its states read and fill the fields; what is wiped, cleared or built the
// same way everywhere is done here. Card data it holds (the track, the card record, the text to inject,
// the answers) is wiped when it goes and when the transaction does. Used on the controller's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/_VuqControlBuf.h"
#include "core/_VuqTrackHandler.h"

class ZTransaction {
public:
    static constexpr std::size_t kMaxMessageLines = 20;

    ZTransaction() = default;
    ~ZTransaction();
    ZTransaction(const ZTransaction&) = delete;
    ZTransaction& operator=(const ZTransaction&) = delete;

    // Appends a line to FMessages, which keeps only its last kMaxMessageLines lines, so a gateway that stays
    // away for hours does not grow the next message without end.
    void AddMessage(const std::string& Line);
    // Appends "HH:MM:SS Text" (the local time now) to FActivities, the history shown with the next prompt.
    void AddHistory(const std::string& Text);
    // A new control record of the type carrying the six prompt lists (an empty list leaves its section out).
    ZVuqControlBuf PromptRecord(std::int32_t Type) const;
    // Empties FResponses, wiping what the operator typed.
    void WipeResponses();
    // The text to be typed into the target := Text (the previous one wiped).
    void TakeInjectData(std::string Text);
    // The text to be typed wiped, and its target none.
    void EndInjection();
    // No invoke target, no flags, no foreground target.
    void ClearTargets() { InvokeTarget = InvokeFlags = ForegroundTarget = 0; }
    // The card records emptied (ClerkBuf, CardBuf, ManageBuf, ActiveBuf and FCardRecord: card data, wiped),
    // and the mark of a keyed block (which marks its own transaction only, however it ended).
    void ClearCardRecords();

    ZVuqTrackHandler FTrack;
    std::int32_t InvokeTarget = 0;
    std::int32_t InvokeFlags = 0;
    std::int32_t ForegroundTarget = 0;
    std::string InjectData;
    std::int32_t FInjectTarget = 0;
    bool FTrackForwarded = false;
    bool FKeyedBlock = false;

    // The clerk's and the card's records of the prompts, and those of the manager menu and the active menu.
    ZVuqControlBuf ClerkBuf, CardBuf, ManageBuf, ActiveBuf;
    // The card record the prompts built for STORE: TrackInfo, CVV2Indicator, CVV2Code, StreetAddress, ZipCode.
    // It lives here, never in the swipe mailbox, so a later swipe cannot replace it; emptied on every Ready step.
    ZVuqControlBuf FCardRecord;

    // Prompt lists.
    std::vector<std::string> FButtons, FFields, FControls, FResponses, FMessages, FActivities;
};
