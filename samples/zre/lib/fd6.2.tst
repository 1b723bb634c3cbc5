# Path table of release 6.2 for package combination "tst": the data
# dictionary's files (names "d...") lie under $ZRE/dict, every package's
# objects under $ZRE/objs.
d:${ZRE}/dict
*:${ZRE}/objs
