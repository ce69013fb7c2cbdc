#!/bin/sh
# The executable's dynamic symbol table names every public Jconvert function,
# STRICT_CHECK_LEN and the main window instance Form1.
syms=$(nm -DC "$1") || exit 1
missing=0
for name in InCodeCheck ConvertJCode StrictConvertJCode ToSjis ToJis jis2sjis jis2euc euc2sjis sjis2euc \
    euc2jis83 sjis2jis83 EncodeBase64 DecodeBase64 CreateHeaderString DecodeHeaderString ReturnCodeCheck \
    ConvertReturnCode StrictConvertReturnCode EncodeBase64R EncodeUU DecodeUU EncodeBinHex DecodeBinHex; do
  printf '%s\n' "$syms" | grep -q " T Jconvert::$name[[(]" || { echo "missing Jconvert::$name"; missing=1; }
done
printf '%s\n' "$syms" | grep -q ' Jconvert::STRICT_CHECK_LEN$' || { echo "missing STRICT_CHECK_LEN"; missing=1; }
printf '%s\n' "$syms" | grep -q ' Form1$' || { echo "missing Form1"; missing=1; }
exit $missing
