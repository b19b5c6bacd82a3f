// Parse trees written as S-expressions, for the tests: (Kind child ...) for a node, its kind by
// name (#number for a number without one) and [word] behind it when the word is set; - for an
// absent child; 5 for an integer literal, #1.5 for a number text, 'x' for a quoted string
// (_cs'x' with an introducer); names bare (in double quotes when empty or holding blanks,
// parentheses or quotes); {name Type p s l ...} for a field node.
#pragma once

#include <string>

#include "qnodes.h"

std::string PrintTree(const sqlengine::ParseNode* node);
// A node kind by its name, #number for a number without one.
std::string PrintKind(sqlengine::NodeKind kind);
// A child slot: a node, a name, a field node or absent.
std::string PrintValue(sqlengine::NodeValue value);
std::string PrintField(const sqlengine::QFieldNode* field);
