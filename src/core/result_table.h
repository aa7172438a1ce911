// A result file decoded for people: the rows the result-file inspector prints
// and the virtual phone's browser view shows.
#pragma once

#include <string>
#include <vector>

struct ResultTableRow {
  int id;
  std::string title;   // without the "- " of the catalogue; "-" for a slot without a test
  int flag;            // byte 2 as stored
  bool counts;         // whether the slot counts toward the overall verdict
  std::string result;  // the result word, with the value when it is not one of 0..3
  int id_byte, kind_byte;
  bool id_mismatch, kind_mismatch;
};

struct ResultTable {
  std::string kind;                  // "PCBA", "whole phone" or "unknown"
  size_t bytes = 0;                  // size of the file
  bool complete = false;             // exactly one image long
  std::vector<ResultTableRow> rows;  // slots with a test, and others that hold something
  int overall = 0;
  int next_overall = 0;  // what the next write would make of it
};

// Decodes the contents of a result file (missing bytes read as 0).
ResultTable decode_result_table(const std::string& content);
// "not computed yet", "pass", "fail" or "unknown".
const char* overall_verdict_word(int value);
