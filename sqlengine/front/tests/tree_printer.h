// Parse trees written as S-expressions, for the tests: (kind child ...) for a node, with
// [word] behind the kind when the word is set; - for an absent child; 5 for an integer literal,
// #1.5 for a number text, 'x' for a quoted string (_cs'x' with an introducer); names bare (in
// double quotes when empty or holding blanks, parentheses or quotes); {name type p s l ...} for
// a field node.
#pragma once

#include <string>

#include "qnodes.h"

std::string PrintTree(const sqlengine::ParseNode* node);
// A child slot: a node, a name, a field node or absent.
std::string PrintValue(sqlengine::NodeValue value);
std::string PrintField(const sqlengine::QFieldNode* field);
