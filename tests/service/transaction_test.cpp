// The transaction's message lines: only the last ones are kept.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/controller/Transaction.h"

namespace {

TEST(TransactionMessages, KeepsTheLastLinesInTheirOrder)
{
    XTransaction t;
    t.AddMessage("one");
    t.AddMessage("two");
    EXPECT_EQ(t.FMessages, (std::vector<std::string>{"one", "two"}));
    for (std::size_t i = 0; i < XTransaction::kMaxMessageLines; ++i) t.AddMessage("line " + std::to_string(i));
    ASSERT_EQ(t.FMessages.size(), XTransaction::kMaxMessageLines);
    EXPECT_EQ(t.FMessages.front(), "line 0");
    EXPECT_EQ(t.FMessages.back(), "line " + std::to_string(XTransaction::kMaxMessageLines - 1));
}

}  // namespace
