# embed.cmake: writes the bytes of IN as the read-only array NAME into the C
# source OUT. Usage: cmake -DIN=file -DOUT=file.c -DNAME=symbol -P embed.cmake
file(READ ${IN} _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " _bytes "${_bytes}")
file(WRITE ${OUT} "/* Generated from ${IN}; do not edit. */\n"
  "/* ICU reads its data in place, so the array keeps ICU's 16-byte alignment. */\n"
  "__attribute__((aligned(16))) extern const unsigned char ${NAME}[${_size}];\n"
  "__attribute__((aligned(16))) const unsigned char ${NAME}[${_size}] = {\n  ${_bytes}\n};\n")
