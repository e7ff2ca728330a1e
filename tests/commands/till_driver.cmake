# The headless till the browser tests and the screen benchmarks drive; made by the tests, or by the
# benchmarks when the tests are not built.
if(NOT TARGET vorlek_till_driver)
  add_executable(vorlek_till_driver ${CMAKE_CURRENT_LIST_DIR}/till_driver.cpp ${CMAKE_CURRENT_LIST_DIR}/driver_hub.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../support/ubsan_options.cpp)
  target_compile_options(vorlek_till_driver PRIVATE ${VORLEK_WARNINGS})
  target_link_libraries(vorlek_till_driver PRIVATE vorlek_commands vorlek_scale_simulator vorlek_fake_hub_mode
    vorlek_migrated_db)
endif()
