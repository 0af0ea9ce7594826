// The three documents a user accepts, in the version the program asks for. Loaded only when one is opened.

export interface LegalDocument {
  id: 'user' | 'privacy' | 'enterprise';
  title: string;
  paragraphs: string[];
}

export const LEGAL_DOCUMENTS: LegalDocument[] = [
  {
    id: 'user',
    title: '用户协议',
    paragraphs: [
      'Kivo 是在你的电脑上运行的工作区程序。你使用自己的账号登录，并自行选择和配置模型服务。',
      '智能体只能访问你指定的项目文件夹；读取、写入、运行命令、联网和操作电脑等动作会按你设置的权限规则执行，高风险操作每次都需要你单独确认。',
      '你对通过 Kivo 发送给模型服务的内容以及智能体在你确认后执行的操作负责。被覆盖的文件会先保存为历史版本，你可以随时恢复。',
      '请勿利用 Kivo 从事违反法律法规或侵犯他人权益的活动。我们可能因安全原因暂停异常账号的登录。',
    ],
  },
  {
    id: 'privacy',
    title: '隐私政策',
    paragraphs: [
      '你的对话、文件、长期记忆和定时任务保存在本机，不会上传到 Kivo 账号服务。',
      '账号服务保存你的用户名、昵称、登录设备记录，以及你所用模型密钥的指纹和末四位（用于识别绑定关系，完整密钥不会离开你的电脑）。',
      '只有在你主动上传诊断信息时，我们才会收到脱敏后的错误记录和程序环境信息，其中不含聊天正文、文件内容、密码、登录 Token、完整 API Key 和完整本地路径。',
      '你可以随时在“账号与更新”中导出本机数据，或退出任何一台登录设备。',
    ],
  },
  {
    id: 'enterprise',
    title: '企业数据说明',
    paragraphs: [
      '当你加入企业组织后，企业管理员配置的企业模型、团队空间和知识库由企业管理。',
      '你选择上传到企业空间的对话和文件会保存在企业空间中；是否允许管理员访问由你在上传时明确选择。',
      '使用团队模型时，请求经由企业网关发送，企业可以看到用量统计。个人模型的对话不会发送给企业。',
    ],
  },
];
