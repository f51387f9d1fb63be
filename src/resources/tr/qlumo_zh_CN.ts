<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>请连接设备</source>
        <translation>请连接设备</translation>
    </message>
    <message>
        <source>点击屏幕扫描</source>
        <translation>点击屏幕扫描</translation>
    </message>
    <message>
        <source>正在退出</source>
        <translation>正在退出</translation>
    </message>
</context>
</TS>
