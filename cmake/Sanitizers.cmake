# AddressSanitizer and UndefinedBehaviorSanitizer together, on every target
# (the framework's sources included), so a fault anywhere stops the tests.
if(ZELBRIN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
