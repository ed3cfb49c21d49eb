// Operator notices that are only kept, in the order they were shown.
#pragma once

#include <string>
#include <vector>

#include "platform/OperatorNotices.h"

class RecordedNotices : public plat::OperatorNotices {
public:
    struct Notice {
        std::string title, text;
    };
    std::vector<Notice> shown;

    void Show(const std::string& title, const std::string& text) override;
};
