#include "service/controller/LineList.h"

#include "platform/TextCase.h"

std::string ValueOf(const std::vector<std::string>& List, const std::string& Name)
{
    for (const std::string& line : List) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && plat::SameTextIgnoringCase(std::string_view(line).substr(0, equals), Name))
            return line.substr(equals + 1);
    }
    return std::string();
}

std::string ListText(const std::vector<std::string>& List)
{
    std::string text;
    for (const std::string& line : List) text += line + "\r\n";
    return text;
}
