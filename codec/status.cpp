/*
 * Gives each Status a fixed English message for a program to report.
 */
#include "codec/status.h"

namespace rankpic {

const char* status_message(Status status) {
  switch (status) {
    case Status::ok:
      return "no error";
    case Status::stream_ends_early:
      return "compressed stream ends early";
    case Status::rank_past_list:
      return "damaged compressed stream: rank past the end of the symbol list";
    case Status::escape_of_listed_symbol:
      return "damaged compressed stream: escape of a symbol already listed";
    case Status::upper_in_first_row:
      return "damaged compressed stream: upper-neighbour symbol in the first row of a plane";
  }
  // Reached only for a value outside the named enumerators, such as one cast from an integer.
  return "unknown error";
}

}  // namespace rankpic
