# The documentation pages and guide texts compiled into korvel (client/docs/pages, guide), with
# their reading and search.
file(GLOB doc_pages CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/docs/pages/*.md)
file(GLOB doc_guides CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/docs/guide/*.md)
set(doc_table ${CMAKE_BINARY_DIR}/generated/client/docs/doc_table.cpp)
add_custom_command(
  OUTPUT ${doc_table}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/docsgen/embed_docs.py ${doc_table}
          ${CMAKE_CURRENT_LIST_DIR}/docs/pages ${CMAKE_CURRENT_LIST_DIR}/docs/guide
  DEPENDS ${doc_pages} ${doc_guides} ${CMAKE_SOURCE_DIR}/tools/docsgen/embed_docs.py
  COMMENT "Embedding the documentation pages"
  VERBATIM)
add_library(korvel_docs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/docs/docs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/doc_search.cpp
  ${doc_table})
target_include_directories(korvel_docs PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_docs PUBLIC korvel_core)
