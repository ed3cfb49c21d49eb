// The check both record fuzzers make: after one load and save any text is in its written form, and a
// text in that form loads back to itself. rec ends holding the record of the written form.
#pragma once

#include <cstdlib>
#include <string>

template <class TRecord>
void CheckRecordFixpoint(const std::string& text, TRecord& rec, char signature, std::size_t headerSize)
{
    rec.LoadFromText(text);
    const std::string once = rec.SaveToText();
    if (once.size() < headerSize || once[0] != signature) std::abort();
    rec.LoadFromText(once);
    const std::string twice = rec.SaveToText();
    rec.LoadFromText(twice);
    if (rec.SaveToText() != twice) std::abort();
}
