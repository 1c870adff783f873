add_library(olvo_warnings INTERFACE)
target_compile_options(olvo_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
