// The gateway's parameters as one table (Parameters.def, one line per parameter): the values the service
// keeps from the gateway's parameter reply and from its registry key, the lines of the last reply, and
// the readers through which the states look parameters up. A new parameter is one line of the table.
//
// Apply takes one line of a reply as its table line says and writes its debug line "nnnn  NAME \"value\""
// first; a line whose name no table line has is only logged. StoredValues gives the name and text of each
// value the registry keeps, in the table's order. ReadStored reads them back through a reader of the
// stored texts. Nothing here touches the registry or the threads itself: the controller hands those in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Where the parameters that are handed on go (VUQ_OFFER lines): Port(value) for every port definition.
struct XParameterOffers {
#define VUQ_OFFER(name, match, offer) std::function<void(const std::string& value)> offer;
#include "service/controller/Parameters.def"
};

class XGatewayParameters {
public:
    // One field F<Field> per VUQ_PARAMETER line, starting at the line's Start value.
#define VUQ_PARAMETER(field, type, start, ...) type F##field = start;
#include "service/controller/Parameters.def"
    // The lines of the last parameter reply, as the gateway sent them.
    std::vector<std::string> FLines;

    // Every value with a Reply value in the table := that value (what each parameter reply starts from).
    void StartReply();
    // Applies line n (from 1) of a parameter reply: the name is the text before the first "=", the value
    // the text after it (a line without "=" has no name). FLines is the caller's.
    void Apply(int n, const std::string& line, const XParameterOffers& offers);

    // The registry's values, in the table's order, with their texts as Written says.
    std::vector<std::pair<const char*, std::string>> StoredValues() const;
    // Reads the stored values through read(name) (a missing value reads as empty). The gateway's address
    // and port come first and are emptied before: a port that is not hexadecimal (or beyond 0x7FFFFFFF)
    // leaves the port 0 with an error line. With both present, the line "KWB2 is at ..." and the values
    // with a Read kind; 1 then, else 0 (nothing else read).
    int ReadStored(const std::function<std::string(const char* name)>& read);

    // The text after the first "=" of the first line whose name matches Name without regard to case;
    // empty when none does.
    std::string Get(const std::string& Name) const;
    // (The same lookup in any list of name=value lines: ValueOf, LineList.h.)
    // One reader per VUQ_LOOKUP line.
#define VUQ_LOOKUP(type, reader, ...) type reader() const;
#include "service/controller/Parameters.def"

    bool operator==(const XGatewayParameters&) const = default;
};
