#pragma once
// E-mail address items: parsing a header value into address and display
// name, and formatting them back.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/work_turns.h"

class TIdEMailAddressItem {
public:
    TIdEMailAddressItem() = default;
    explicit TIdEMailAddressItem(const std::string& text) { SetText(text); }

    std::string Address;
    std::string Name;

    // Normalised rendering of Name and Address.
    std::string Text() const;
    // Its first limit bytes, never building more than that however long
    // Name and Address are.
    std::string Text(std::size_t limit) const;
    // Parses value into Address and Name (both emptied first). Raises
    // EIdEmailParseError "@ Outside address" for an "@" after a closed
    // "<...>"; what was parsed so far stays. Gives turns (when passed)
    // through a long value. Name keeps at most nameLimit bytes: what goes
    // past it is dropped as it is read, never held.
    void SetText(const std::string& value, WorkTurns* turns = nullptr,
                 std::size_t nameLimit = std::string::npos);
    // The address part of Text.
    std::string FormatAddress() const;

private:
    class Capped;
    void AppendAddress(Capped& out) const;
};

class TIdEMailAddressList {
public:
    int Count() const { return static_cast<int>(Items.size()); }
    TIdEMailAddressItem& operator[](int i) { return Items.at(static_cast<std::size_t>(i)); }
    const TIdEMailAddressItem& operator[](int i) const { return Items.at(static_cast<std::size_t>(i)); }
    TIdEMailAddressItem& Add() { return Items.emplace_back(); }
    void Delete(int i) { Items.erase(Items.begin() + i); }
    void Clear() { Items.clear(); }

    std::vector<TIdEMailAddressItem> Items;
};

// Replaces the list's items by the addresses of value (comma separated; commas
// inside quotes or comments do not separate; a group name is dropped).
// May raise EIdEmailParseError; the item being parsed then stays in the list.
// Gives turns (when passed) through a long value.
void AssignAddressList(TIdEMailAddressList& list, const std::string& value, WorkTurns* turns = nullptr);
// The same reading for its failures alone: every address is parsed and let
// go, so memory holds one address at a time however long the list.
void CheckAddressList(const std::string& value, WorkTurns* turns = nullptr);
