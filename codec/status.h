// What can go wrong when a compressed stream is read: a small closed set whose
// values are the public error codes, so they leave the library unchanged and
// are named in one place, rankpic_error_message. The codec returns these; only
// a program decides how to report them.
#pragma once

#include "rankpic/rankpic.h"

namespace rankpic {

enum class Status {
  ok = RANKPIC_OK,
  stream_ends_early = RANKPIC_ERROR_STREAM_ENDS_EARLY,              // the input ends before the last symbol
  rank_past_list = RANKPIC_ERROR_RANK_PAST_LIST,                    // a rank beyond the list's escape rank
  escape_of_listed_symbol = RANKPIC_ERROR_ESCAPE_OF_LISTED_SYMBOL,  // an escape naming a listed symbol
  upper_in_first_row = RANKPIC_ERROR_UPPER_IN_FIRST_ROW,            // an upper neighbour where no row is above
};

}  // namespace rankpic
