import { describe, expect, it } from 'vitest';
import { errorKind } from './errorKind';

describe('errorKind', () => {
  it.each([
    ['任务已由用户主动暂停', 'stopped'],
    ['未授权的本地请求', 'staleToken'],
    ['请先打开设置并填写模型 API 密钥。', 'settings'],
    ['模型 API Key 无效或已失效，请到“模型中心”重新填写并测试连接。', 'settings'],
    ['找不到所选模型，请在“模型中心”重新读取模型列表并选择可用模型。', 'settings'],
    ['企业管理员尚未配置企业模型；请先在企业管理中添加模型', 'teamModel'],
    ['模型服务暂时不可用，请稍后重试。', 'retry'],
    ['无法连接本地 Kivo 服务，请确认程序仍在运行', 'retry'],
    ['连接已中断，本轮对话的结果以重新打开后看到的为准', 'retry'],
  ])('%s', (text, kind) => expect(errorKind(text)).toBe(kind));
});
