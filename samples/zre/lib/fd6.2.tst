# Path table of release 6.2 for package combination "tst": the data
# dictionary's files (names "d...") lie under $ZRE/dict, the forms
# (names "f...") under $ZRE/forms, the development tools' release object
# under its release directory, every package's objects under $ZRE/objs.
d:${ZRE}/dict
f:${ZRE}/forms
ottiex:${ZRE}/tools/TT7.1_A
*:${ZRE}/objs
