# The form of ottdspcount (count.sh): one long field, the code, in a
# window of three lines at line 4, column 11 of the screen.
form file
size 2 29
position 0 3 10
header descr="Count" ftype=0 occurnr=1 step=1 cfba=7 coba=0 cosa=0 cfbn=7 cobn=0 cosn=0
text 2 1 0 "Code:"
field row=1 col=9 name=cnt.code type_key=l digv=4 inpfld=1 echo=1 wait=1
