// Lists of lines as the controller's records carry them (prompt lists, gateway parameters, the adapter
// list): the value of a name=value line, and the text of a list. Free functions without state.
#pragma once

#include <string>
#include <vector>

// The text after the first "=" of the first line whose name (the text before it) matches Name without
// regard to case; empty when no line has the name.
std::string ValueOf(const std::vector<std::string>& List, const std::string& Name);
// The text of a list: every line followed by CR LF.
std::string ListText(const std::vector<std::string>& List);
