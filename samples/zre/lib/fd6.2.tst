# Path table of release 6.2 for package combination "tst": the data
# dictionary's files (names "d...") lie under $ZRE/dict, the forms
# (names "f...") under $ZRE/forms, the menus ("m...") under $ZRE/menus,
# the development tools' release object under its release directory,
# every package's objects under $ZRE/objs.
d:${ZRE}/dict
f:${ZRE}/forms
m:${ZRE}/menus
ottiex:${ZRE}/tools/TT7.1_A
*:${ZRE}/objs
