# The labels of every test, so that a run can pick its part:
#   quick    a few seconds in all: the loop to run after every change
#   slow     the rest: whole programs, benchmarks, fuzzing, the package
#   stress   many processes writing flat out and killed part way
#   browser  the report opened in a headless chromium
#   store    a real ClickHouse server
#   wine     run under Wine (every test of a Windows build)
# A test may have several. A test that no row names fails the configure: a
# new test is given its labels where it is added.
set(DEVEZIVA_TEST_LABELS
  "profile_test: quick"
  "profile_parser_test: quick"
  "section_walk_test: quick"
  "profile_oracle_test: quick"
  "exports_test: quick"
  "index_writer_test: quick"
  "index_reader_test: quick"
  "index_finish_test: quick"
  "index_versions_test: quick"
  "folder_access_test: quick"
  "records_test: quick"
  "retention_test: quick"
  "fault_injection_test: quick"
  "hostile_input_test: quick"
  "thread_test: quick"
  "planted_links_test: quick"
  "live_log_test: quick"
  "leftovers_test: quick"
  "library_test: quick"
  "export_table: quick"
  "platform_boundary: quick"
  "vqlog_format_test: quick"
  "vqlog_true_host_test: quick"
  "wine_prefix_up: quick slow"
  "wine_prefix_down: quick slow"
  "stress_test.*: slow stress"
  "vqlog_test: slow"
  "vqlog_platform_test: slow"
  "vqlog_task_xml_test: quick"
  "vqlog_console_wine_test: slow"
  "vqlog_show_test: slow"
  "vqlog_lnav_test: slow"
  "vqlog_report_test: slow browser"
  "vqlog_ship_test: slow store"
  "vqlog_ship_wine_test: slow store"
  "vqlog_store_test: slow store browser"
  "vqlog_store_wine_test: slow store"
  "package: slow"
  "bench_ship_quick: slow store"
  "bench_*: slow"
  "vqlog_bench_quick: slow"
  "vqlog_stream_bench_quick: slow"
  "fuzz_seeds: slow"
  "*_fuzzer: slow"
)

# deveziva_label_tests(): gives every test of the calling folder its labels
# from the table above (the first row whose name or glob matches), and on
# Windows the label wine as well.
function(deveziva_label_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set(labels "")
    foreach(row IN LISTS DEVEZIVA_TEST_LABELS)
      string(REGEX MATCH "^([^:]+): (.+)$" matched "${row}")
      set(pattern "${CMAKE_MATCH_1}")
      string(REPLACE " " ";" row_labels "${CMAKE_MATCH_2}")
      # The glob as a regular expression: "." is itself, "*" any text.
      string(REPLACE "." "\\." regex "${pattern}")
      string(REPLACE "*" ".*" regex "${regex}")
      if(test MATCHES "^${regex}$")
        set(labels ${row_labels})
        break()
      endif()
    endforeach()
    if(NOT labels)
      message(FATAL_ERROR "test ${test} has no labels: give it a row in cmake/test-labels.cmake")
    endif()
    if(WIN32)
      list(APPEND labels wine)
    endif()
    set_property(TEST ${test} APPEND PROPERTY LABELS ${labels})
  endforeach()
endfunction()
