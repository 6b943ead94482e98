// What an operator, a script or a configuration types to name a board
// variant, a module address, a list of modules or a list of channels: one
// parser each, for every face, with the ranges taken from the protocol's
// tables. Reasons are in the core's own words, for a message.
#ifndef Q4729CORE_NAMES_H
#define Q4729CORE_NAMES_H

#include <string>
#include <vector>

namespace q4729core {

// "Q4729A" or "Q4729B", in any case: the name the settings store keeps and
// a setup file's header shows.
bool ParseBoardName(const std::string &text, int &boardType);
// A board variant as an option or a property gives it: A, B, Q4729A or
// Q4729B, in any case.
bool ParseBoard(const std::string &text, int &boardType);

// "0-15" and "0-16": the channels and the module addresses a module takes,
// for messages.
std::string ChannelRangeText();
std::string AddressRangeText();

// A module address: decimal digits only, within AddressRangeText.
bool ParseAddress(const std::string &text, int &address);
// "0,3,5": module addresses as ParseAddress takes them, each at most once,
// in the order given. False (with a reason) for anything else.
bool ParseAddressList(const std::string &text, std::vector<int> &addresses, std::string &error);

// "0-3,7,12-15": channels and ranges of channels, each at most once, in the
// order given. False (with a reason) for anything else.
bool ParseChannelList(const std::string &text, std::vector<int> &channels, std::string &error);

} // namespace q4729core

#endif
