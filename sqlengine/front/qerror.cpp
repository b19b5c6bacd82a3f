/*
 * Throws the code as a QError, which CatchRaised turns back into a result.
 */
#include "qerror.h"

namespace sqlengine {

void Raise(DBIResult code) {
    throw QError{code};
}

} // namespace sqlengine
