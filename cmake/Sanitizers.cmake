# AddressSanitizer and UndefinedBehaviorSanitizer together, on every target
# (the framework's sources included), so a fault anywhere stops the tests.
# ThreadSanitizer cannot share a process with AddressSanitizer, so it gets a
# tree of its own.
if(ZELBRIN_SANITIZE AND ZELBRIN_SANITIZE_THREAD)
    message(FATAL_ERROR "ZELBRIN_SANITIZE and ZELBRIN_SANITIZE_THREAD need separate build trees")
endif()

if(ZELBRIN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(ZELBRIN_SANITIZE_THREAD)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
