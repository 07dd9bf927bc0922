// What can go wrong when a stream is read (docs/FORMAT.md, section 9): a small
// closed set of the codec's own. The codec returns these; the C interface maps
// them to its error codes, and only a program decides how to report them.
#pragma once

namespace rankpic {

enum class Status {
  ok,
  stream_ends_early,        // the input ends before the last symbol (rule 4)
  rank_past_list,           // a rank beyond the list's escape rank (rule 1)
  escape_of_listed_symbol,  // an escape naming a listed symbol (rule 2)
  upper_in_first_row,       // an upper neighbour where no row is above (rule 3)
};

}  // namespace rankpic
