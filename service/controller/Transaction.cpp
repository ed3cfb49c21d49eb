#include "service/controller/Transaction.h"

#include <cstddef>
#include <utility>

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "platform/Clock.h"
#include "service/controller/LineList.h"

ZTransaction::~ZTransaction()
{
    FTrack.Clear();
    ClearCardRecords();
    WipeResponses();
    SecureWipe(InjectData);
}

void ZTransaction::AddMessage(const std::string& Line)
{
    FMessages.push_back(Line);
    if (FMessages.size() > kMaxMessageLines)
        FMessages.erase(FMessages.begin(), FMessages.end() - static_cast<std::ptrdiff_t>(kMaxMessageLines));
}

void ZTransaction::AddHistory(const std::string& Text)
{
    const plat::LocalTime t = plat::ToLocalTime(plat::CurrentClock().WallNs());
    FActivities.push_back(Format("%2.2d:%2.2d:%2.2d ", t.hour, t.minute, t.second) + Text);
}

ZVuqControlBuf ZTransaction::PromptRecord(std::int32_t Type) const
{
    ZVuqControlBuf record = ZVuqControlBuf::New(Type);
    record.SetButtons(ListText(FButtons));
    record.SetFields(ListText(FFields));
    record.SetMessages(ListText(FMessages));
    record.SetControls(ListText(FControls));
    record.SetResponses(ListText(FResponses));
    record.SetActivities(ListText(FActivities));
    return record;
}

void ZTransaction::WipeResponses()
{
    for (std::string& line : FResponses) SecureWipe(line);
    FResponses.clear();
}

void ZTransaction::TakeInjectData(std::string Text)
{
    SecureWipe(InjectData);
    InjectData = std::move(Text);
}

void ZTransaction::EndInjection()
{
    SecureWipe(InjectData);
    FInjectTarget = 0;
}

void ZTransaction::ClearCardRecords()
{
    for (ZVuqControlBuf* r : {&ClerkBuf, &CardBuf, &ManageBuf, &ActiveBuf, &FCardRecord}) r->Clear();
    FKeyedBlock = false;
}
