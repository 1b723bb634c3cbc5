# Path table of release 6.2 for package combination "tst": the data
# dictionary's files (names "d...") lie under $ZRE/dict, the forms
# (names "f...") under $ZRE/forms, the menus ("m...") under $ZRE/menus,
# the development tools' release object under its release directory,
# the program sources (names "p...", which the debugger reads) under
# $ZRE/src, every package's objects under $ZRE/objs. A source's name
# differs from its object's ("pspsmpdbg" for "ospsmpdbg"): the file of a
# source and of an object of the same name would be the same.
d:${ZRE}/dict
f:${ZRE}/forms
m:${ZRE}/menus
p:${ZRE}/src
ottiex:${ZRE}/tools/TT7.1_A
*:${ZRE}/objs
