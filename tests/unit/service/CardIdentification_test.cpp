// Card classes under the card-range tables, the clear part of a type-1 block, the keyed card text in its
// track forms, the prompt keypads and the clerk PIN hash.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/CardIdentification.h"
#include "service/controller/PromptLists.h"

namespace {

struct XClassCase {
    const char* name;
    std::map<std::string, std::string> parameters;
    std::string number;
    int cardClass;
    bool keyed;
};

struct XClassified {
    int cardClass;
    bool keyed;
    std::vector<std::string> lines;
};

XClassified Classify(const std::map<std::string, std::string>& parameters, const std::string& number)
{
    XClassified out{};
    auto lookup = [&](const std::string& name) {
        auto found = parameters.find(name);
        return found == parameters.end() ? std::string() : found->second;
    };
    out.cardClass = ClassifyCardNumber(number, lookup, out.keyed,
                                       [&](const std::string& text, int) { out.lines.push_back(text); });
    return out;
}

const char* const kVisa = "4111111111111111";
const std::string kStandard16 = "01"
                                "40000000"
                                "49999999"
                                "00002048";  // 16 digits, 40000000-49999999

TEST(CardIdentification, ClassesOfTheTables)
{
    const std::vector<XClassCase> cases = {
        {"empty number", {}, "", 2, false},
        {"three characters", {}, "123", 2, false},
        {"no tables", {}, kVisa, 3, false},
        {"clerk inside range", {{"BINCLERK0001", "1000,1999,4"}}, "1234", 0, false},
        {"clerk number too long to compare", {{"BINCLERK0001", "1000,1999,4"}}, "12345", 3, false},
        {"clerk outside range", {{"BINCLERK0001", "1000,1999,4"}}, "2000", 3, false},
        {"clerk second entry", {{"BINCLERK0001", "1000,1999,4"}, {"BINCLERK0002", "5000,5999,4"}}, "5555", 0, false},
        {"clerk table ends at a gap",
         {{"BINCLERK0001", "1000,1999,4"}, {"BINCLERK0003", "5000,5999,4"}},
         "5555",
         3,
         false},
        {"clerk entry without length", {{"BINCLERK0001", "1000,1999"}}, "1234", 3, false},
        {"standard inside", {{"BINSTANDARD0001", kStandard16}}, kVisa, 3, false},
        {"standard outside", {{"BINSTANDARD0001", kStandard16}}, "5111111111111111", 2, false},
        {"standard wrong length", {{"BINSTANDARD0001", kStandard16}}, "411111111111111", 2, false},
        {"standard short number padded",
         {{"BINSTANDARD0001", "01"
                              "41110000"
                              "41119999"
                              "00000001"}},
         "41111",
         3,
         false},
        {"standard entry too short matches nothing", {{"BINSTANDARD0001", "01"}}, kVisa, 2, false},
        {"standard beats pass-through",
         {{"BINSTANDARD0001", kStandard16}, {"BINPASSTHRU0001", "4000,4999,4,A"}},
         kVisa,
         3,
         false},
        {"active pass-through", {{"BINPASSTHRU0001", "6000,6999,4,A"}}, "6123456789012345", 1, false},
        {"passive pass-through", {{"BINPASSTHRU0001", "6000,6999,4"}}, "6123456789012345", 2, false},
        {"pass-through mode not exactly A", {{"BINPASSTHRU0001", "6000,6999,4,a"}}, "6123456789012345", 2, false},
        {"pass-through outside", {{"BINPASSTHRU0001", "6000,6999,4,A"}}, kVisa, 3, false},
        {"pass-through without length takes every card", {{"BINPASSTHRU0001", "6000,6999"}}, kVisa, 2, false},
        {"pass-through length not a number is 4", {{"BINPASSTHRU0001", "6000,6999,x,A"}}, "6123456789012345", 1, false},
        {"encrypting block", {}, "02001A80ABCDEF0123", 4, false},
        {"encrypting block keyed", {}, "02001AC0ABCDEF0123", 4, true},
        {"encrypting block keyed lower case", {}, "02001Ac0ABCDEF0123", 4, true},
    };
    for (const XClassCase& c : cases) {
        const XClassified got = Classify(c.parameters, c.number);
        EXPECT_EQ(got.cardClass, c.cardClass) << c.name;
        EXPECT_EQ(got.keyed, c.keyed) << c.name;
    }
}

TEST(CardIdentification, LinesShowNoMoreThanSixDigitsOfACard)
{
    const XClassified standard = Classify({{"BINSTANDARD0001", kStandard16}}, kVisa);
    const XClassified pass = Classify({{"BINPASSTHRU0001", "400000000,499999999,9,A"}}, kVisa);
    const XClassified clerk = Classify({{"BINCLERK0001", "1000,1999,4"}}, "1234");
    EXPECT_EQ(standard.lines,
              (std::vector<std::string>{"Compare to ClerkCard / Passthrough CardNumber(4111XXXXXXXXXXXX)",
                                        "IdentifyCard:  411111XX matches 40000000 49999999 2048 2048 01"}));
    EXPECT_EQ(pass.lines.back(), "Passthru:  Is 411111XXX between 400000000 and 499999999? MATCH");
    EXPECT_EQ(clerk.lines.back(), "Clerk:  Is XXXX between 1000 and 1999? MATCH");
    for (const XClassified* r : {&standard, &pass, &clerk}) {
        for (const std::string& line : r->lines) {
            EXPECT_EQ(line.find("1111111"), std::string::npos) << line;
            EXPECT_EQ(line.find("1234"), std::string::npos) << line;
        }
    }
}

TEST(CardIdentification, ClearPartOfATypeOneBlock)
{
    // Characters 11-16: the lengths 05, 03, 00; the clear part starts at character 21 and is 7 long.
    const std::string block = std::string("0200008300") + "050300" + "0000" + "ABCDEFGHIJ";
    EXPECT_TRUE(HasClearPart(block));
    EXPECT_EQ(P2PEClearPart(block), "ABCDEFG");
    EXPECT_EQ(P2PEClearPart(std::string("0200008300") + "FF0000" + "0000" + "ABC"), "ABC");  // block ends first
    EXPECT_EQ(P2PEClearPart(std::string("0200008300") + "zz0000" + "0000" + "ABC"), "");     // no length
    EXPECT_FALSE(HasClearPart("020000C0"));
}

// A track that gave no account number but holds a card number: a maximal run of 13 to 19 digits passing the
// Luhn check.
TEST(CardIdentification, UnreadCardTracks)
{
    const struct {
        const char* account;
        const char* track;
        bool unread;
    } cases[] = {
        {"", "x;4111111111111111=2512101?", true},
        {"", "B4111111111111111^DOE/JOHN^2512101?", true},
        {"", "4222222222222", true},                     // 13 digits
        {"", "x;4000000000000000006=2512?", true},       // 19 digits
        {"123", "x;4111111111111111=2512101?", true},    // too short to be an account number
        {"4111", "x;4111111111111111=2512101?", false},  // an account number was read
        {"", "x;4111111111111112=2512?", false},         // fails the Luhn check
        {"", "x;422222222222=2512?", false},             // 12 digits
        {"", "x;41111111111111111113=2512?", false},     // 20 digits
        {"", "x;4111 1111 1111 1111=2512?", true},       // blanks inside, as the track parser skips them
        {"", "x;4111-1111-1111-1111=2512?", false},      // runs of four
        {"", "12 4111111111111111?", true},              // a blank before it
        {"", "", false},
    };
    for (const auto& k : cases) EXPECT_EQ(IsUnreadCardTrack(k.account, k.track), k.unread) << k.track;
}

TEST(CardIdentification, ManualTrackText)
{
    struct XCase {
        std::string text, track, name, expected;
    };
    const std::string keyed = "M1234567890123=2512?";
    const std::vector<XCase> cases = {
        {keyed, "2", "", ";1234567890123=2512?"},
        {keyed, "1", "", "%B1234567890123^MANUALLY KEYED /^2512?"},
        {keyed, "1", "SMITH/JOHN", "%B1234567890123^SMITH/JOHN^2512?"},
        {keyed, "3", "", "%B1234567890123^MANUALLY KEYED /^2512?;1234567890123=2512?"},
        {keyed, "M", "", keyed},
        {keyed, "4", "", ""},
        {keyed, "", "", ""},
        {"M1234567890123=2512101?", "2", "", ";1234567890123=2512101?"},
        {"M1234567890123=2512101?", "1", "", "%B1234567890123^MANUALLY KEYED /^2512101?"},
        {"M1234567890123=2512101?", "M", "", "M1234567890123=2512101?"},
        {"TOKEN123", "2", "", "TOKEN123"},
        {";4111=2512?", "2", "", ";4111=2512?"},  // a swiped track: unchanged
        {"T", "2", "", ""},
        {"M1234567890123", "2", "", ""},       // no "="
        {"M1234567890123=25", "2", "", ""},    // expiry too short
        {"M1234567890123=2512", "2", "", ""},  // no "?"
        {keyed + "X", "4", "", keyed + "X"},   // an unknown form after the "?": the whole text
    };
    for (const XCase& c : cases) {
        EXPECT_EQ(ManualTrackText(c.text, c.track, c.name), c.expected) << c.text << " " << c.track;
    }
}

TEST(PromptLists, Keypads)
{
    EXPECT_EQ(KeypadLines(XKeypad::Prior, true),
              (std::vector<std::string>{"btn11=1", "btn12=2", "btn13=3", "btn14=Clear", "btn15=", "btn21=4", "btn22=5",
                                        "btn23=6", "btn24=Cancel", "btn25=", "btn31=7", "btn32=8", "btn33=9",
                                        "btn344=Enter", "btn35=Alpha", "btn41=0", "btn42=00", "btn43=<",
                                        "btn45=Prior"}));
    EXPECT_EQ(KeypadLines(XKeypad::Card, false, true),
              (std::vector<std::string>{"btn11=7", "btn12=8", "btn13=9", "btn14=Clear", "btn21=4", "btn22=5", "btn23=6",
                                        "btn24=Cancel", "btn25=", "btn31=1", "btn32=2", "btn33=3", "btn344=Enter",
                                        "btn35=", "btn41=0", "btn42=00", "btn43=<", "btn45=", "btn15=Manage"}));
    EXPECT_EQ(KeypadLines(XKeypad::Card, true, false).back(), "btn15=");
    const std::vector<std::string> extra = KeypadLines(XKeypad::Extra, false);
    ASSERT_EQ(extra.size(), 19u);
    EXPECT_EQ(extra[0], "btn11=7");
    EXPECT_EQ(extra[14], "btn35=Alpha");
    EXPECT_EQ(extra[18], "btn45=");
}

TEST(PromptLists, MenusAndMessages)
{
    EXPECT_EQ(MenuButtons("Add Clerk", "Change PIN", "Delete Clerk"),
              (std::vector<std::string>{"btn11=", "btn12=", "btn13=", "btn14=", "btn15=Add Clerk",
                                        "btn21=", "btn22=", "btn23=", "btn24=Cancel", "btn25=Change PIN",
                                        "btn31=", "btn32=", "btn33=", "btn344=", "btn35=Delete Clerk",
                                        "btn41=", "btn42=", "btn43=", "btn45="}));
    // Without its second choice the menu leaves btn25 out.
    const std::vector<std::string> two = MenuButtons("POS Logon", nullptr, "Manual Entry");
    ASSERT_EQ(two.size(), 18u);
    EXPECT_EQ(two[9], "btn31=");
    EXPECT_EQ(two[13], "btn35=Manual Entry");
    EXPECT_EQ(MessageButtons(),
              (std::vector<std::string>{"btn11=", "btn12=", "btn13=", "btn14=", "btn15=", "btn21=", "btn22=", "btn23=",
                                        "btn24=Close", "btn25=", "btn31=", "btn32=", "btn33=", "btn344=", "btn35=",
                                        "btn41=", "btn42=", "btn43=", "btn45="}));
}

TEST(PromptLists, ClerkPinHash)
{
    // SHA-1 of "4321/1234" and "-7/9999" in standard Base64; the 27th character carries the encoder's spare
    // bits, which the suite's encoder fills in its own way.
    EXPECT_EQ(ClerkPinHash(4321, "1234").substr(0, 26), std::string("2ACB4Z0VVCmnVU0QWuYVsSNCusA=").substr(0, 26));
    EXPECT_EQ(ClerkPinHash(-7, "9999").substr(0, 26), std::string("8ttlOt2C0XeKja+V9iJzWKh46fw=").substr(0, 26));
    EXPECT_EQ(ClerkPinHash(4321, "1234").size(), 28u);
}

}  // namespace
