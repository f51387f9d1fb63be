<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>MainWindow</source>
        <translation type="unfinished"></translation>
    </message>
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
<context>
    <name>SettingsFileDialog</name>
    <message>
        <source>Dialog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>取消</translation>
    </message>
</context>
</TS>
