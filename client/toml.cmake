# toml++ compiled into the programs (see toml/toml_library.cpp); link korvel_toml, not
# tomlplusplus::tomlplusplus, whose library is a shared one.
add_library(korvel_toml STATIC ${CMAKE_CURRENT_LIST_DIR}/toml/toml_library.cpp
            ${CMAKE_CURRENT_LIST_DIR}/toml/toml_text.cpp)
target_include_directories(korvel_toml PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(korvel_toml PUBLIC TOML_HEADER_ONLY=0)
