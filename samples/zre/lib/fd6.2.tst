# Object path table of release 6.2 for package combination "tst": every
# package's objects lie under $ZRE/objs.
*:${ZRE}/objs
