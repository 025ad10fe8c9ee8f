// Thrown when a read of a table's index page or BLOB block finds that another
// program changed the table's files: every cache was dropped and the headers
// read again, and the cursor's operation frame starts the operation again on
// the new state (it gives up with a corruption error after a few tries).
//
// It does not derive from std::exception, on purpose: code that catches
// ordinary errors to clean up or to go on (`catch (const std::exception&)`,
// Quietly) lets a restart pass on up to the frame that restarts, so that a
// clean-up step never swallows it and an operation never goes on with pages
// of a state that is gone. Only a `catch (...)` that rethrows may stand
// between the throw and the frame.
#pragma once

namespace vorezi {

struct TTableRestart {};

}  // namespace vorezi
