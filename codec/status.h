// What can go wrong when a compressed stream is read: a small closed set, named
// once. The codec returns these; only a program decides how to report them.
#pragma once

namespace rankpic {

enum class Status {
  ok,
  stream_ends_early,        // the input ends before the last symbol is complete
  rank_past_list,           // a rank code beyond the escape rank of the symbol list
  escape_of_listed_symbol,  // an escape whose literal names a symbol already listed
  upper_in_first_row,       // an upper-neighbour symbol where there is no row above
};

const char* status_message(Status status);

}  // namespace rankpic
