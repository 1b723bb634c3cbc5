// The vocabulary of the display protocol, shared by the run time and the
// display server: message types, object classes, graphic-part classes,
// attributes with their data types, event types and event masks. One
// X-macro list per table; the enumerations, the name tables and the
// self-checks come from it, so both sides decode with the same tables.
//
// Invariant of every table: entry i carries id i. The connect runs the four
// self-checks (DsCheck*) before anything else and refuses a link when one
// fails ("Internal error\n").
#pragma once

#include <cstdint>

// Message types (the 16-bit type of requests and replies), 0..42.
#define DS_MESSAGE_TYPES(X) \
  X(0, InitServer) \
  X(1, CreateProcess) \
  X(2, CreateCWindow) \
  X(3, ChangeProcess) \
  X(4, ChangeWindow) \
  X(5, DestroyWindow) \
  X(6, CreateMainWindow) \
  X(7, DrawCPrim) \
  X(8, DestroyProcess) \
  X(9, LinkObject) \
  X(10, CloseServer) \
  X(11, SetStatusField) \
  X(12, GetServer) \
  X(13, PrintString) \
  X(14, ChangeCWindow) \
  X(15, PrintPrimitive) \
  X(16, ChangeMainWindow) \
  X(17, GetMainWindow) \
  X(18, GetCWindow) \
  X(19, ChangeServer) \
  X(20, SendMessage) \
  X(21, GetWindow) \
  X(22, PrintAux) \
  X(23, CreateObject) \
  X(24, ChangeObject) \
  X(25, GetObject) \
  X(26, QueryObject) \
  X(27, DestroyObject) \
  X(28, CreateSubObject) \
  X(29, ChangeSubObject) \
  X(30, GetSubObject) \
  X(31, QuerySubObject) \
  X(32, DestroySubObject) \
  X(33, FieldInput) \
  X(34, GetObjectClassList) \
  X(35, GetObjectClass) \
  X(36, GetSubObjectClass) \
  X(37, GetResource) \
  X(38, SendEvent) \
  X(39, GetEventClass) \
  X(40, SendDLL) \
  X(41, RecvDLL) \
  X(42, XmaReply)

// Object classes (DsNobjectType of objects), 0..63.
#define DS_OBJECT_CLASSES(X) \
  X(0, DsCtypeless) \
  X(1, DsCshellWindow) \
  X(2, DsCmwindow) \
  X(3, DsCcwindow) \
  X(4, DsCgwindow) \
  X(5, DsCpwindow) \
  X(6, DsCbarMenu) \
  X(7, DsCpopupMenu) \
  X(8, DsCpulldownMenu) \
  X(9, DsCcascadeButton) \
  X(10, DsCseparator) \
  X(11, DsCcolormap) \
  X(12, DsCpushButton) \
  X(13, DsCgpart) \
  X(14, DsCmenuButton) \
  X(15, DsClabel) \
  X(16, DsCrowColumn) \
  X(17, DsCbarButton) \
  X(18, DsCfield) \
  X(19, DsCscrollbar) \
  X(20, DsCframe) \
  X(21, DsCarrowButton) \
  X(22, DsCgc) \
  X(23, DsCacceleratorTable) \
  X(24, DsCscrollWindow) \
  X(25, DsCspeedBar) \
  X(26, DsCspeedBarButton) \
  X(27, DsCcheckBox) \
  X(28, DsCfontSet) \
  X(29, DsCradioBox) \
  X(30, DsCradioButton) \
  X(31, DsCpixmap) \
  X(32, DsClistBox) \
  X(33, DsCcomBox) \
  X(34, DsCdDComBox) \
  X(35, DsCdDListBox) \
  X(36, DsCmenuCheckBox) \
  X(37, DsCpasswordField) \
  X(38, DsCtemplate) \
  X(39, DsCdrawnButton) \
  X(40, DsCtext) \
  X(41, DsCslider) \
  X(42, DsCtoolBar) \
  X(43, DsCcolorCell) \
  X(44, DsColeClassFactory) \
  X(45, DsColeServer) \
  X(46, DsColeAutomation) \
  X(47, DsCtabButton) \
  X(48, DsCapplication) \
  X(49, DsCfile) \
  X(50, DsChelpViewer) \
  X(51, DsCgrid) \
  X(52, DsCtabFrame) \
  X(53, DsCstatusBar) \
  X(54, DsCtrackbar) \
  X(55, DsCgraph) \
  X(56, DsCclipboard) \
  X(57, DsCtree) \
  X(58, DsCurl) \
  X(59, DsCmessageBox) \
  X(60, DsCbrowseButton) \
  X(61, DsCfileDialog) \
  X(62, DsCnavigator) \
  X(63, DsCxmaClient)

// Graphic-part classes (sub-objects of a DsCgpart object), 0..12.
#define DS_GPART_CLASSES(X) \
  X(0, DsCgpAnytype) \
  X(1, DsCgpText) \
  X(2, DsCgpLine) \
  X(3, DsCgpPolyline) \
  X(4, DsCgpPolygon) \
  X(5, DsCgpRectangle) \
  X(6, DsCgpArc) \
  X(7, DsCgpPie) \
  X(8, DsCgpImage) \
  X(9, DsCgpComposite) \
  X(10, DsCgpOleSite) \
  X(11, DsCgpGroupBox) \
  X(12, DsCgpHeader)

// Attributes: id, name, data type (enum ds_data_type), 0..367.
#define DS_ATTRIBUTES(X) \
  X(0, DsNnone, 1) \
  X(1, DsNforeground, 2) \
  X(2, DsNbackground, 2) \
  X(3, DsNx, 1) \
  X(4, DsNy, 1) \
  X(5, DsNwidth, 1) \
  X(6, DsNheight, 1) \
  X(7, DsNparent, 2) \
  X(8, DsNprocess, 2) \
  X(9, DsNobject, 2) \
  X(10, DsNinputMask, 2) \
  X(11, DsNstring, 3) \
  X(12, DsNcontext, 2) \
  X(13, DsNmapped, 1) \
  X(14, DsNname, 3) \
  X(15, DsNtitle, 3) \
  X(16, DsNborderWidth, 1) \
  X(17, DsNrow, 1) \
  X(18, DsNcolumn, 1) \
  X(19, DsNrows, 1) \
  X(20, DsNcolumns, 1) \
  X(21, DsNacceleratorTable, 2) \
  X(22, DsNmnemonic, 3) \
  X(23, DsNshowAsDefault, 1) \
  X(24, DsNcodeFeature, 1) \
  X(25, DsNsubObject, 2) \
  X(26, DsNstackingOrder, 1) \
  X(27, DsNfieldNumber, 1) \
  X(28, DsNproperties, 6) \
  X(29, DsNfont, 2) \
  X(30, DsNbackgroundMode, 1) \
  X(31, DsNattribute, 1) \
  X(32, DsNrefresh, 1) \
  X(33, DsNdata, 4) \
  X(34, DsNdataType, 1) \
  X(35, DsNframeBackground, 2) \
  X(36, DsNtype, 1) \
  X(37, DsNchildren, 6) \
  X(38, DsNmode, 1) \
  X(39, DsNsize, 1) \
  X(40, DsNpointArray, 8) \
  X(41, DsNiconic, 1) \
  X(42, DsNshortArray, 5) \
  X(43, DsNgc, 2) \
  X(44, DsNwindow, 2) \
  X(45, DsNpart, 2) \
  X(46, DsNgeometry, 5) \
  X(47, DsNlongArray, 6) \
  X(48, DsNgcMask, 2) \
  X(49, DsNpartType, 1) \
  X(50, DsNflags, 2) \
  X(51, DsNdevice, 1) \
  X(52, DsNreturnValue, 2) \
  X(53, DsNmenu, 2) \
  X(54, DsNmenuItem, 2) \
  X(55, DsNprocessGroup, 2) \
  X(56, DsNtimerId, 2) \
  X(57, DsNinterval, 2) \
  X(58, DsNcontrolType, 1) \
  X(59, DsNdisplay, 2) \
  X(60, DsNsubMenu, 2) \
  X(61, DsNserverType, 1) \
  X(62, DsNserverVersion, 3) \
  X(63, DsNbarMenu, 2) \
  X(64, DsNframeForeground, 2) \
  X(65, DsNborderColor, 2) \
  X(66, DsNfocusColor, 2) \
  X(67, DsNobjectType, 1) \
  X(68, DsNargList, 9) \
  X(69, DsNsetState, 2) \
  X(70, DsNgridX, 2) \
  X(71, DsNgridY, 2) \
  X(72, DsNgridWidth, 2) \
  X(73, DsNgridHeight, 2) \
  X(74, DsNgridStyle, 2) \
  X(75, DsNgridColor, 2) \
  X(76, DsNnumRows, 2) \
  X(77, DsNnumColumns, 2) \
  X(78, DsNshadowThickness, 2) \
  X(79, DsNshadowType, 1) \
  X(80, DsNvspace, 2) \
  X(81, DsNhspace, 2) \
  X(82, DsNfixedDimension, 2) \
  X(83, DsNpacking, 2) \
  X(84, DsNeditable, 2) \
  X(85, DsNmaxLength, 2) \
  X(86, DsNcursorPosition, 2) \
  X(87, DsNitemId, 2) \
  X(88, DsNrightToLeft, 2) \
  X(89, DsNspace, 2) \
  X(90, DsNitemAttr, 2) \
  X(91, DsNprevItemId, 2) \
  X(92, DsNretValue, 2) \
  X(93, DsNshowArrows, 2) \
  X(94, DsNfontSet, 2) \
  X(95, DsNarrowType, 1) \
  X(96, DsNset, 2) \
  X(97, DsNorientation, 2) \
  X(98, DsNsliderSize, 2) \
  X(99, DsNsliderLength, 2) \
  X(100, DsNsliderValue, 2) \
  X(101, DsNmaximum, 2) \
  X(102, DsNincrement, 2) \
  X(103, DsNpageIncrement, 2) \
  X(104, DsNminimum, 2) \
  X(105, DsNmirror, 3) \
  X(106, DsNjustify, 2) \
  X(107, DsNminColumns, 2) \
  X(108, DsNmaxColumns, 2) \
  X(109, DsNminRows, 2) \
  X(110, DsNmaxRows, 2) \
  X(111, DsNminWidth, 2) \
  X(112, DsNmaxWidth, 2) \
  X(113, DsNminHeight, 2) \
  X(114, DsNmaxHeight, 2) \
  X(115, DsNrootX, 2) \
  X(116, DsNrootY, 2) \
  X(117, DsNcolorTable, 6) \
  X(118, DsNcolormap, 2) \
  X(119, DsNpixmap, 2) \
  X(120, DsNnumColors, 2) \
  X(121, DsNscrollBarPlacement, 2) \
  X(122, DsNvpBorderWidth, 1) \
  X(123, DsNtopItem, 1) \
  X(124, DsNmaxWindowSize, 1) \
  X(125, DsNnumPixels, 1) \
  X(126, DsNinferiorPointerCursor, 2) \
  X(127, DsNpopupChild, 2) \
  X(128, DsNeventMask, 2) \
  X(129, DsNselectedId, 2) \
  X(130, DsNtoggleBehavior, 2) \
  X(131, DsNinsensitiveImage, 2) \
  X(132, DsNinvertImage, 2) \
  X(133, DsNchildPosX, 2) \
  X(134, DsNchildPosY, 2) \
  X(135, DsNeditMode, 2) \
  X(136, DsNwordWrap, 2) \
  X(137, DsNselectionCount, 2) \
  X(138, DsNselected, 2) \
  X(139, DsNselectionArray, 6) \
  X(140, DsNsubObjectArray, 6) \
  X(141, DsNitemCount, 2) \
  X(142, DsNallowMultiSelection, 1) \
  X(143, DsNgcFunction, 2) \
  X(144, DsNgcForeground, 2) \
  X(145, DsNgcBackground, 2) \
  X(146, DsNgcFillColor, 2) \
  X(147, DsNgcLineWidth, 2) \
  X(148, DsNgcLineStyle, 2) \
  X(149, DsNgcFillStyle, 2) \
  X(150, DsNgcFontSet, 2) \
  X(151, DsNgcTextStyle, 2) \
  X(152, DsNgcCapStyle, 2) \
  X(153, DsNgcJoinStyle, 2) \
  X(154, DsNfsTypeface, 3) \
  X(155, DsNfsWeight, 2) \
  X(156, DsNfsSlant, 2) \
  X(157, DsNfsHeight, 2) \
  X(158, DsNfsPoints, 2) \
  X(159, DsNfsSpacing, 2) \
  X(160, DsNfsWidth, 2) \
  X(161, DsNfsBaseline, 2) \
  X(162, DsNfsMaWidth, 2) \
  X(163, DsNkeyboardLang, 2) \
  X(164, DsNfirstSubObject, 2) \
  X(165, DsNlastSubObject, 2) \
  X(166, DsNnextSubObject, 2) \
  X(167, DsNprevSubObject, 2) \
  X(168, DsNrefSubObject, 2) \
  X(169, DsNxo, 1) \
  X(170, DsNyo, 1) \
  X(171, DsNxn, 1) \
  X(172, DsNyn, 1) \
  X(173, DsNboxX, 1) \
  X(174, DsNboxY, 1) \
  X(175, DsNboxWidth, 1) \
  X(176, DsNboxHeight, 1) \
  X(177, DsNangle, 1) \
  X(178, DsNrotation, 1) \
  X(179, DsNstatusArray, 6) \
  X(180, DsNsequence, 1) \
  X(181, DsNcursorRow, 1) \
  X(182, DsNcursorColumn, 1) \
  X(183, DsNmarginLeft, 1) \
  X(184, DsNmarginRight, 1) \
  X(185, DsNmarginTop, 1) \
  X(186, DsNmarginBottom, 1) \
  X(187, DsNevents, 3) \
  X(188, DsNoinp, 3) \
  X(189, DsNoptions, 3) \
  X(190, DsNminl, 1) \
  X(191, DsNmaxl, 1) \
  X(192, DsNmaxbytes, 1) \
  X(193, DsNnumObjectClasses, 1) \
  X(194, DsNnumResources, 1) \
  X(195, DsNnumSubObjectClasses, 1) \
  X(196, DsNobjectClassList, 6) \
  X(197, DsNobjectClassName, 3) \
  X(198, DsNresourceAccessList, 6) \
  X(199, DsNresourceList, 6) \
  X(200, DsNresourceName, 3) \
  X(201, DsNresourceType, 1) \
  X(202, DsNsubObjectClass, 1) \
  X(203, DsNsubObjectClassList, 6) \
  X(204, DsNsubObjectClassName, 3) \
  X(205, DsNnumEvents, 1) \
  X(206, DsNeventList, 6) \
  X(207, DsNeventName, 3) \
  X(208, DsNeventMaskName, 3) \
  X(209, DsNclassId, 3) \
  X(210, DsNprogId, 3) \
  X(211, DsNmultiInstance, 1) \
  X(212, DsNappName, 3) \
  X(213, DsNdocName, 3) \
  X(214, DsNoleNotify, 1) \
  X(215, DsNnativeData, 4) \
  X(216, DsNobjectList, 6) \
  X(217, DsNmodified, 2) \
  X(218, DsNverb, 2) \
  X(219, DsNerror, 2) \
  X(220, DsNdllName, 3) \
  X(221, DsNfunctionCall, 3) \
  X(222, DsNreturnString, 3) \
  X(223, DsNformat, 2) \
  X(224, DsNdialog, 2) \
  X(225, DsNresizable, 2) \
  X(226, DsNmodal, 2) \
  X(227, DsNinsideParent, 2) \
  X(228, DsNoverlapheight, 2) \
  X(229, DsNtabSelected, 2) \
  X(230, DsNclose, 2) \
  X(231, DsNsuperiorPointerCursor, 2) \
  X(232, DsNmenuData, 4) \
  X(233, DsNcommandList, 6) \
  X(234, DsNrefCommand, 2) \
  X(235, DsNfunction, 2) \
  X(236, DsNtemplate, 2) \
  X(237, DsNimageList, 6) \
  X(238, DsNstateList, 6) \
  X(239, DsNcommandLine, 3) \
  X(240, DsNdirectory, 3) \
  X(241, DsNstdin, 3) \
  X(242, DsNstdout, 3) \
  X(243, DsNstderr, 3) \
  X(244, DsNstatus, 2) \
  X(245, DsNexitCode, 2) \
  X(246, DsNfileName, 3) \
  X(247, DsNcreateMode, 2) \
  X(248, DsNaccessMode, 2) \
  X(249, DsNreadSize, 2) \
  X(250, DsNenabled, 2) \
  X(251, DsNwindowName, 3) \
  X(252, DsNreason, 2) \
  X(253, DsNfreezeColumns, 2) \
  X(254, DsNrowHeader, 2) \
  X(255, DsNcolHeader, 2) \
  X(256, DsNrange, 6) \
  X(257, DsNcolWidth, 6) \
  X(258, DsNcontrol, 2) \
  X(259, DsNenum, 3) \
  X(260, DsNrowHeight, 6) \
  X(261, DsNmultiLine, 2) \
  X(262, DsNpasswordField, 2) \
  X(263, DsNzoom, 2) \
  X(264, DsNfixedWidth, 2) \
  X(265, DsNfixedHeight, 2) \
  X(266, DsNcommandStrings, 4) \
  X(267, DsNdockable, 2) \
  X(268, DsNgravity, 2) \
  X(269, DsNtypeList, 6) \
  X(270, DsNbuttonState, 2) \
  X(271, DsNbutton, 2) \
  X(272, DsNstatusInd, 2) \
  X(273, DsNstatusLength, 6) \
  X(274, DsNstatusText, 3) \
  X(275, DsNstatusPane, 2) \
  X(276, DsNtickStyle, 2) \
  X(277, DsNtickFreq, 2) \
  X(278, DsNblockMode, 2) \
  X(279, DsNgridType, 2) \
  X(280, DsNreturnCall, 4) \
  X(281, DsNappendMode, 2) \
  X(282, DsNhelpType, 2) \
  X(283, DsNgridEnableSelection, 2) \
  X(284, DsNtoolTip, 3) \
  X(285, DsNgridSetState, 2) \
  X(286, DsNstartHelpMode, 2) \
  X(287, DsNminWindowSize, 2) \
  X(288, DsNbinaryMode, 2) \
  X(289, DsNnumSets, 2) \
  X(290, DsNthisSet, 2) \
  X(291, DsNnumPoints, 2) \
  X(292, DsNthisPoint, 2) \
  X(293, DsNgraphData, 6) \
  X(294, DsNextraData, 6) \
  X(295, DsNgraphType, 2) \
  X(296, DsNgraphStyle, 2) \
  X(297, DsNdrawMode, 2) \
  X(298, DsNgridLineStyle, 2) \
  X(299, DsNgraphTitle, 3) \
  X(300, DsNleftTitle, 3) \
  X(301, DsNleftTitleStyle, 2) \
  X(302, DsNrightTitle, 3) \
  X(303, DsNrightTitleStyle, 2) \
  X(304, DsNbottomTitle, 3) \
  X(305, DsNlabels, 2) \
  X(306, DsNlabelStyle, 2) \
  X(307, DsNlabelEvery, 2) \
  X(308, DsNlabelText, 4) \
  X(309, DsNyLabelText, 4) \
  X(310, DsNzLabelText, 4) \
  X(311, DsNlegendPos, 2) \
  X(312, DsNlegendSize, 2) \
  X(313, DsNlegendStyle, 2) \
  X(314, DsNlegendText, 4) \
  X(315, DsNlineStats, 2) \
  X(316, DsNbackgroundStyle, 2) \
  X(317, DsNbackgroundColor, 2) \
  X(318, DsNbackgroundUse, 2) \
  X(319, DsNforegroundColor, 2) \
  X(320, DsNforegroundUse, 2) \
  X(321, DsNelevation, 2) \
  X(322, DsNtrue3D, 2) \
  X(323, DsNperspective, 2) \
  X(324, DsNgridFooter, 2) \
  X(325, DsNcmdStateList, 6) \
  X(326, DsNclipDataType, 2) \
  X(327, DsNfieldData, 4) \
  X(328, DsNstringArray, 4) \
  X(329, DsNhelpButton, 2) \
  X(330, DsNtreeData, 4) \
  X(331, DsNoffset, 2) \
  X(332, DsNconvertSoftReturn, 2) \
  X(333, DsNeventReasonMask, 2) \
  X(334, DsNlevelMode, 2) \
  X(335, DsNvisible, 2) \
  X(336, DsNpageMode, 2) \
  X(337, DsNsynchronized, 2) \
  X(338, DsNextendedEvents, 2) \
  X(339, DsNpopupMenu, 2) \
  X(340, DsNbuttons, 6) \
  X(341, DsNdefaultButton, 2) \
  X(342, DsNbuttonNames, 3) \
  X(343, DsNcompany, 2) \
  X(344, DsNtable, 3) \
  X(345, DsNdragNames, 3) \
  X(346, DsNdefaultFileExtension, 3) \
  X(347, DsNdialogType, 2) \
  X(348, DsNfileFilter, 3) \
  X(349, DsNfileIndex, 2) \
  X(350, DsNfileNameArray, 4) \
  X(351, DsNsession, 3) \
  X(352, DsNquery, 3) \
  X(353, DsNaction, 2) \
  X(354, DsNindexBased, 2) \
  X(355, DsNfunctionCallVoid, 4) \
  X(356, DsNanchor, 2) \
  X(357, DsNdialogTitle, 3) \
  X(358, DsNfileCount, 2) \
  X(359, DsNfileFilterIndex, 2) \
  X(360, DsNurlDetection, 2) \
  X(361, DsNdateTimeStyle, 2) \
  X(362, DsNdateTimeOptions, 2) \
  X(363, DsNdateTimeFormat, 3) \
  X(364, DsNtoday, 3) \
  X(365, DsNenumArray, 4) \
  X(366, DsNdbFieldType, 6) \
  X(367, DsNdbFieldValue, 6)

// Event types with their mask bit and mask name, 0..37. The enumerators
// are DsE followed by the name without its DsN (DsNprocess is also an
// attribute); the names stay the protocol's.
#define DS_EVENTS(X) \
  X(0, DsEunknown0, "unknown event type 0", 0, DsNnoEventMask) \
  X(1, DsEbuttonPress, "DsNbuttonPress", 0x1, DsNbuttonPressMask) \
  X(2, DsEbuttonRelease, "DsNbuttonRelease", 0x2, DsNbuttonReleaseMask) \
  X(3, DsEmotionNotify, "DsNmotionNotify", 0x4, DsNmotionNotifyMask) \
  X(4, DsEkeyPress, "DsNkeyPress", 0x8, DsNkeyPressMask) \
  X(5, DsEmoveWindow, "DsNmoveWindow", 0x10, DsNmoveWindowMask) \
  X(6, DsEresizeWindow, "DsNresizeWindow", 0x20, DsNresizeWindowMask) \
  X(7, DsEmenuSelect, "DsNmenuSelect", 0x40, DsNmenuSelectMask) \
  X(8, DsEfieldSelect, "DsNfieldSelect", 0x80, DsNfieldSelectMask) \
  X(9, DsEscrollbarSelect, "DsNscrollbarSelect", 0x100, DsNscrollbarSelectMask) \
  X(10, DsEenterNotify, "DsNenterNotify", 0x200, DsNenterNotifyMask) \
  X(11, DsEleaveNotify, "DsNleaveNotify", 0x400, DsNleaveNotifyMask) \
  X(12, DsEsetFocus, "DsNsetFocus", 0x800, DsNsetFocusMask) \
  X(13, DsEoptionSelect, "DsNoptionSelect", 0, DsNnoEventMask) \
  X(14, DsEbuttonDPress, "DsNbuttonDPress", 0x2000, DsNbuttonDPressMask) \
  X(15, DsEclientMessage, "DsNclientMessage", 0, DsNnoEventMask) \
  X(16, DsEtimerEvent, "DsNtimerEvent", 0x4000, DsNtimerEventMask) \
  X(17, DsEbuttonSelect, "DsNbuttonSelect", 0x8000, DsNbuttonSelectMask) \
  X(18, DsEbucketMessage, "DsNbucketMessage", 0, DsNnoEventMask) \
  X(19, DsEprocess, "DsNprocess", 0, DsNnoEventMask) \
  X(20, DsEchangeFocus, "DsNchangeFocus", 0x1000, DsNchangeFocusMask) \
  X(21, DsEsliderSelect, "DsNsliderSelect", 0x40000, DsNsliderSelectMask) \
  X(22, DsEcheckBoxSelect, "DsNcheckBoxSelect", 0x80000, DsNcheckBoxMask) \
  X(23, DsElistBoxSelect, "DsNlistBoxSelect", 0x100000, DsNlistBoxMask) \
  X(24, DsEradioBoxSelect, "DsNradioBoxSelect", 0x200000, DsNradioBoxMask) \
  X(25, DsEarmButton, "DsNarmButton", 0x400000, DsNarmButtonMask) \
  X(26, DsEdisarmButton, "DsNdisarmButton", 0x800000, DsNdisarmButtonMask) \
  X(27, DsEoleEvent, "DsNoleEvent", 0x1000000, DsNoleEventMask) \
  X(28, DsEtermination, "DsNtermination", 0x2000000, DsNterminationMask) \
  X(29, DsEgridEvent, "DsNgridEvent", 0x4000000, DsNgridEventMask) \
  X(30, DsEDLLEvent, "DsNDLLEvent", 0x8000000, DsNDLLEventMask) \
  X(31, DsEtabSelect, "DsNtabSelect", 0x10000000, DsNtabSelectMask) \
  X(32, DsEhelpEvent, "DsNhelpEvent", 0x20000000, DsNhelpEventMask) \
  X(33, DsEtreeSelect, "DsNtreeSelect", 0x40000000, DsNtreeSelectMask) \
  X(34, DsEioEvent, "DsNioEvent", 0x20000, DsNioEventMask) \
  X(35, DsEnavigatorEvent, "DsNnavigatorEvent", 0x80000000, DsNnavigatorEventMask) \
  X(36, DsExmaRequestEvent, "DsNxmaRequestEvent", 0, DsNnoEventMask) \
  X(37, DsEchannelEvent, "DsNchannelEvent", 0, DsNnoEventMask)

// Key codes of key events: below 256 a character (the control characters
// the field editor acts on are named after what it does with them), 512
// and above the display server's keys, 810 to 812 the field editor's own
// codes for Ctrl-Insert and Ctrl-Home (DS_KEY_MOD_CTRL) and for switching
// the input direction.
#define DS_KEYS(X) \
  X(4, DsKctrlD)        /* what Page Down becomes in the field editor */ \
  X(8, DsKcursorLeft)   /* backspace */ \
  X(9, DsKcutRest)      /* tab: the text is cut at the cursor */ \
  X(10, DsKnewline)     /* ends the input */ \
  X(11, DsKctrlK)       /* what Up becomes in the field editor */ \
  X(12, DsKcursorRight) /* form feed */ \
  X(13, DsKreturn)      /* ends the input */ \
  X(21, DsKctrlU)       /* what Page Up becomes in the field editor */ \
  X(24, DsKdeleteAll)   /* Ctrl-X: the whole text is deleted */ \
  X(25, DsKinsertMode)  /* Ctrl-Y: insert mode toggles */ \
  X(27, DsKescape) \
  X(127, DsKdelete)     /* the character under the cursor is deleted */ \
  X(512, DsKdown) \
  X(513, DsKup) \
  X(514, DsKleft) \
  X(515, DsKright) \
  X(516, DsKhome) \
  X(517, DsKend) \
  X(554, DsKinsert) \
  X(556, DsKpageUp) \
  X(557, DsKpageDown) \
  X(810, DsKtextDirection)  /* Ctrl-Insert: the text direction toggles */ \
  X(811, DsKctrlHome)       /* does nothing (bell without right-to-left editing) */ \
  X(812, DsKinputDirection) /* the input direction toggles */

// Signal types of the server's signal messages (the 16-bit type before
// the two values).
#define DS_SIGNALS(X) \
  X(0, DsStoggleTrace)    /* message tracing on or off */ \
  X(1, DsSkillProcess)    /* value 1 the process */ \
  X(2, DsSkillGroup)      /* value 1 the process group */ \
  X(3, DsSdebugProcess)   /* value 1 the process whose debugger state resets */ \
  X(4, DsStoggleFlush)    /* value 2 the synchronous mode */ \
  X(5, DsSstop)           /* the run time stops */ \
  X(6, DsSstartShell)     /* the 3GL shell object starts */ \
  X(7, DsSreloadKeymap)   /* the keymap file is read again */ \
  X(8, DsSwakeup)         /* value 1 the process woken */ \
  X(10, DsSmemoryOrDebug) /* value 2: 0 the memory report, 1 the debug tool */

enum ds_signal_type : int32_t {
#define DS_X(id, name) name = id,
  DS_SIGNALS(DS_X)
#undef DS_X
};
static_assert(DsSwakeup == 8 && DsSmemoryOrDebug == 10, "signal types are the protocol's");

enum ds_key_code : int32_t {
#define DS_X(id, name) name = id,
  DS_KEYS(DS_X)
#undef DS_X
};
// The modifier bit of a key event that turns Home and Insert into
// DsKctrlHome and DsKtextDirection.
constexpr int32_t DS_KEY_MOD_CTRL = 0x1000;
static_assert(DsKdown == 512 && DsKpageDown == 557 && DsKinputDirection == 812, "key codes are the protocol's");

enum ds_message_type : int32_t {
#define DS_X(id, name) DS_##name = id,
  DS_MESSAGE_TYPES(DS_X)
#undef DS_X
};
enum ds_object_class : int32_t {
#define DS_X(id, name) name = id,
  DS_OBJECT_CLASSES(DS_X)
#undef DS_X
};
enum ds_gpart_class : int32_t {
#define DS_X(id, name) name = id,
  DS_GPART_CLASSES(DS_X)
#undef DS_X
};
enum ds_attribute_id : int32_t {
#define DS_X(id, name, type) name = id,
  DS_ATTRIBUTES(DS_X)
#undef DS_X
};
enum ds_event_type : int32_t {
#define DS_X(id, name, text, bit, mask) name = id,
  DS_EVENTS(DS_X)
#undef DS_X
};

// Data types of attribute values: the wire form and what a slot holds.
enum ds_data_type : int32_t {
  DS_T_NONE = 0,    // the look-up's answer for an id outside the table
  DS_T_INT = 1,     // 32 bits; the number
  DS_T_LONG = 2,    // 32 bits; the number
  DS_T_STRING = 3,  // bytes and a NUL (plain mode); a string and its length
  DS_T_DATA = 4,    // 32-bit length and bytes (plain mode); a block and its length
  DS_T_SHORTS = 5,  // 32-bit count, count 16-bit values; values and count
  DS_T_LONGS = 6,   // 32-bit count, count 32-bit values; values and count
  DS_T_UNUSED = 7,  // no attribute has it; an argument list's entry of it sends nothing
  DS_T_POINTS = 8,  // as DS_T_LONGS
  DS_T_ARGLIST = 9, // never sent or received
};

constexpr int DS_NUM_MESSAGE_TYPES = 43;
constexpr int DS_NUM_OBJECT_CLASSES = 64;
constexpr int DS_NUM_GPART_CLASSES = 13;
constexpr int DS_NUM_ATTRIBUTES = 368;
constexpr int DS_NUM_EVENTS = 38;
static_assert(DS_XmaReply == DS_NUM_MESSAGE_TYPES - 1);
static_assert(DsCxmaClient == DS_NUM_OBJECT_CLASSES - 1);
static_assert(DsCgpHeader == DS_NUM_GPART_CLASSES - 1);
static_assert(DsNdbFieldValue == DS_NUM_ATTRIBUTES - 1);
static_assert(DsEchannelEvent == DS_NUM_EVENTS - 1);

// Table rows. Every row begins with its id, which the self-checks compare
// with its index.
struct ds_named {
  int32_t id;
  const char* name;
};
struct ds_attribute_def {
  int32_t id;
  int32_t type;  // ds_data_type
  const char* name;
};
struct ds_event_mask {
  int32_t id;
  uint32_t bit;       // 0: no mask (DsNnoEventMask)
  const char* name;   // the mask's name
};

// The tables, each followed by its "unknown" row (id -1).
extern const ds_named ds_message_table[DS_NUM_MESSAGE_TYPES + 1];
extern const ds_named ds_object_class_table[DS_NUM_OBJECT_CLASSES + 1];
extern const ds_named ds_gpart_class_table[DS_NUM_GPART_CLASSES + 1];
extern const ds_attribute_def ds_attribute_table[DS_NUM_ATTRIBUTES + 1];
extern const ds_named ds_event_table[DS_NUM_EVENTS + 1];
extern const ds_event_mask ds_event_mask_table[DS_NUM_EVENTS + 1];

// The four tables a connect checks; a test may give corrupted copies.
struct ds_vocabulary {
  const ds_named* messages;
  const ds_attribute_def* attributes;
  const ds_named* object_classes;
  const ds_event_mask* event_masks;
};
extern const ds_vocabulary ds_vocab;

// ---- look-ups ----
// The data type of 1 <= id < 368; otherwise "Attribute of unknown type %d\n"
// is reported and 0 returned (also for 0, DsNnone, which is in the table).
int32_t DsDataTypeOfAttribute(int32_t id);
// The name of the same range; otherwise the same report and "unknown
// attribute type".
const char* DsAttributeName(int32_t id);
// The name of 0 <= type < 43; otherwise "Message table is corrupted\n" and
// "unknown message type".
const char* DsMessageName(int32_t type);
// Quiet forms for readers of the vocabulary (transcripts, scripts): the
// type, or 0 outside 1..367; the name, or null outside its table. No report.
// (The type is inline: every attribute read or measured looks it up.)
inline int32_t ds_attribute_type(int32_t id) {
  return id >= 1 && id < DS_NUM_ATTRIBUTES ? ds_attribute_table[id].type : DS_T_NONE;
}
const char* ds_attribute_name(int32_t id);
const char* ds_message_name(int32_t type);
const char* ds_object_class_name(int32_t id);
const char* ds_event_name(int32_t type);
// The id of a name, or -1 (a linear search: for scripts, not for frames).
int32_t ds_attribute_by_name(const char* name);
int32_t ds_message_by_name(const char* name);
int32_t ds_object_class_by_name(const char* name);

// ---- self-checks ----
// Each walks its table and requires entry i to carry id i (43, 368, 64 and
// 38 entries). The first mismatch reports "Internal error\n" and gives 0;
// a good table gives 1.
int DsCheckMessageTypeTable(const ds_vocabulary& v = ds_vocab);
int DsCheckAttributeTypeTable(const ds_vocabulary& v = ds_vocab);
int DsCheckObjectTypeTable(const ds_vocabulary& v = ds_vocab);
int DsCheckEventMaskTable(const ds_vocabulary& v = ds_vocab);
